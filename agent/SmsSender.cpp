#include "SmsSender.h"

#include <system_error>
#include <thread>

#include "DateTime.h"
#include "LinkPayloads.h"
#include "WideText.h"

namespace plx::agent {

namespace dl = plx::devlink;

namespace {

constexpr std::u16string_view kTestAddressTypePrefix = u"VMCTest:SAT";
constexpr char16_t kSentMessageClass[] = u"IPM.SMSText";

// The leading decimal digits of text, as the radio stack's test hook reads
// them: none reads as 0, and the value saturates rather than wrapping.
std::uint32_t LeadingNumber(std::u16string_view text) {
    std::uint64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
        if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::uint32_t SendAddressType(std::u16string_view text, std::u16string_view address) {
    if (text.starts_with(kTestAddressTypePrefix))
        return LeadingNumber(text.substr(kTestAddressTypePrefix.size()));
    return address.starts_with(u'+') ? phone::SMSAT_INTERNATIONAL : phone::SMSAT_UNKNOWN;
}

phone::TextProviderData SendProviderData(std::int32_t flags) {
    phone::TextProviderData data;
    data.messageOptions = (flags & dl::kSendFlagStatusReport)
                              ? phone::PS_MESSAGE_OPTION_STATUSREPORT
                              : phone::PS_MESSAGE_OPTION_NONE;
    data.messageClass = phone::PS_MESSAGE_CLASS1;
    data.replaceOption = phone::PSRO_NONE;
    return data;
}

dl::SmsRecord SentCopyOf(const dl::SmsRecord& request) {
    dl::SmsRecord copy = request;
    copy.folder = dl::kFolderSentItems;
    copy.sender.clear();
    copy.messageClass = kSentMessageClass;
    copy.deliveryTime = LocalNow();
    copy.modificationTime = copy.deliveryTime;
    copy.flags = dl::kMessageFlagRead | dl::kMessageFlagFromMe;
    copy.entryId.clear();
    return copy;
}

SmsSender::SmsSender(phone::DeviceFolder device, MessageStoreService& store, LinkSender& sender)
    : m_device(std::move(device)), m_store(store), m_sender(sender) {}

SmsSender::~SmsSender() {
    StoreClosing();
}

void SmsSender::StoreOpened() {
    std::lock_guard lock(m_lock);
    m_storeOpen = true;
}

void SmsSender::StoreClosing() {
    std::unique_lock lock(m_lock);
    m_storeOpen = false;
    for (auto& job : m_jobs) job->cancelled = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_jobs.empty(); });
}

HRESULT SmsSender::SendSms(std::int32_t requestId, const dl::SmsRecord& record) {
    std::lock_guard lock(m_lock);
    if (!m_storeOpen) return E_FAIL;
    auto job = std::make_unique<Job>();
    job->id = requestId;
    job->record = record;
    Job& running = *job;
    m_jobs.push_back(std::move(job));
    try {
        // The job removes itself under the lock as its last step, and
        // StoreClosing waits for that, so the thread never outlives us.
        std::thread([this, &running] { RunJob(running); }).detach();
    } catch (const std::system_error&) {
        m_jobs.pop_back();
        return E_FAIL;
    }
    return S_OK;
}

void SmsSender::CancelSend(std::int32_t requestId) {
    std::lock_guard lock(m_lock);
    for (auto& job : m_jobs) {
        if (job->id == requestId) {
            job->cancelled = true;
            m_changed.notify_all();
            return;
        }
    }
}

void SmsSender::SendReplied(std::int32_t requestId) {
    std::lock_guard lock(m_lock);
    for (auto& job : m_jobs)
        if (job->id == requestId) job->replied = true;
    m_changed.notify_all();
}

void SmsSender::WaitForReply(Job& job) {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return job.replied || job.cancelled; });
}

std::size_t SmsSender::RunningJobs() {
    std::lock_guard lock(m_lock);
    return m_jobs.size();
}

void SmsSender::RunJob(Job& job) {
    phone::SmsRadio radio(m_device);
    HRESULT last = radio.Open(phone::kTextSmsProvider, phone::SMS_MODE_SEND);

    const auto providerData = SendProviderData(job.record.flags).Encode();
    const std::vector<std::uint8_t> data = WideToUtf16Le(job.record.subject);
    const std::vector<dl::AddressParty> recipients = dl::SplitRecipientList(job.record.recipients);
    const auto total = static_cast<std::int32_t>(recipients.size());

    const bool keepCopy = (job.record.flags & dl::kSendFlagKeepCopy) != 0;
    std::int32_t done = 0;
    for (const dl::AddressParty& recipient : recipients) {
        if (job.cancelled) break;
        ++done;
        // The copy is written before the last send and saved after it, so
        // that once the radio has sent only the copy's save is left to do
        // (an agent killed in between is the one way to a sent SMS without
        // its copy). A send that fails or never happens drops it unseen.
        std::unique_ptr<PreparedSms> copy;
        if (done == total && keepCopy) {
            copy = PrepareCopy(job.record);
            if (job.cancelled) break;  // the copy goes unseen
        }
        phone::SmsAddress destination;
        destination.addressType = SendAddressType(job.record.subject, recipient.address);
        destination.address = recipient.address.substr(0, phone::kSmsMaxAddressLength);
        // An unopened radio fails every send; each recipient still hears why.
        last =
            radio.Send(nullptr, destination, data.data(), data.size(), providerData.data(),
                       providerData.size(), phone::SMSDE_OPTIMAL, phone::SMS_OPTION_DELIVERY_NONE);
        // The copy is saved before the last notice: a desktop that is gone
        // (or dies) before it hears the notice finds the copy when it asks
        // whether the SMS went, and the phone keeps a record of what it sent.
        if (copy && SUCCEEDED(last)) KeepCopy(*copy, job.record);
        copy.reset();  // unsaved, it goes unseen

        if (done == 1) WaitForReply(job);
        dl::LinkMessage progress{job.id, dl::LM_SEND_PROGRESS, last, {}};
        dl::SendProgressNotice{done, total, dl::MakeAddressText(recipient.name, recipient.address)}
            .Write(progress.payload);
        if (!m_sender.SendMessage(progress)) {
            // The desktop has gone: the recipients after this one wait.
            break;
        }
    }

    // No recipients: the copy as the radio opened.
    if (total == 0 && SUCCEEDED(last) && keepCopy) {
        if (auto copy = PrepareCopy(job.record)) KeepCopy(*copy, job.record);
    }
    radio.Close();
    RemoveJob(job);
}

std::unique_ptr<PreparedSms> SmsSender::PrepareCopy(const dl::SmsRecord& request) {
    std::unique_ptr<PreparedSms> copy;
    if (FAILED(m_store.PrepareSms(SentCopyOf(request), copy))) copy.reset();
    return copy;
}

void SmsSender::KeepCopy(PreparedSms& copy, const dl::SmsRecord& request) {
    if (FAILED(copy.Save())) return;
    // The draft this SMS was written as is no longer needed.
    if (!request.entryId.empty())
        m_store.DeleteSms(dl::DeleteSmsRequest{dl::kFolderDrafts, request.entryId, 1});
}

void SmsSender::RemoveJob(const Job& job) {
    std::lock_guard lock(m_lock);
    for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
        if (it->get() == &job) {
            m_jobs.erase(it);
            break;
        }
    }
    m_changed.notify_all();
}

}  // namespace plx::agent
