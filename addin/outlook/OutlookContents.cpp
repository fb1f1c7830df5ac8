// The Outlook SMS collection: see OutlookContents.h (in progress).
