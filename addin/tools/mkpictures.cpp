// Draws the add-in's command pictures (16 x 16 PNG) into a folder, each as
// "<Command>.png" and "<Command>2003.png". The background is magenta and
// the bottom-left pixel is left background, which the command bars take as
// the transparent colour.
//   plxmkpictures FOLDER
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// No drawing colour may equal this one, or the pixels drawn in it would turn transparent along
// with the background.
const QColor kBackground(255, 0, 255);
const QColor kInk(40, 60, 110);
const QColor kPhone(30, 120, 80);
const QColor kPaper(250, 245, 220);
const QColor kArrow(200, 90, 20);
const QColor kBlue(40, 100, 200);

// Both flap lines meet one pixel below the centre: for the rectangle (0.5, 4.5, 11, 8) the centre
// is (6, 8.5) and they meet at (6, 9.5). Callers pass half coordinates so that the 1-pixel outline
// falls on whole pixels.
void Envelope(QPainter& p, QRectF r) {
    p.setPen(QPen(kInk, 1));
    p.setBrush(kPaper);
    p.drawRect(r);
    p.drawLine(r.topLeft(), r.center() + QPointF(0, 1));
    p.drawLine(r.topRight(), r.center() + QPointF(0, 1));
}

void Phone(QPainter& p, QRectF r) {
    p.setPen(QPen(kInk, 1));
    p.setBrush(kPhone);
    p.drawRoundedRect(r, 2, 2);
    p.setBrush(QColor(200, 230, 210));
    // The screen is set in from the case: a phone at (4.5, 1.5) of 7 x 12 gets one at (6, 3.5) of
    // 4 x 4.8.
    p.drawRect(QRectF(r.left() + 1.5, r.top() + 2, r.width() - 3, r.height() / 2.5));
}

// from and to must differ, because the direction is divided by its length.
void Arrow(QPainter& p, QPointF from, QPointF to) {
    p.setPen(QPen(kArrow, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    QPointF d = to - from;
    const double len = std::hypot(d.x(), d.y());
    d /= len;
    const QPointF n(-d.y(), d.x());
    QPolygonF head;
    // The tip lies 1.5 beyond to, the two corners 3 behind it and 3 to either side. From (9, 3) to
    // (14, 3) that gives (15.5, 3), (11, 6) and (11, 0).
    head << to + d * 1.5 << to - d * 3 + n * 3 << to - d * 3 - n * 3;
    p.setPen(Qt::NoPen);
    p.setBrush(kArrow);
    p.drawPolygon(head);
}

void Disc(QPainter& p, const std::function<void(QPainter&)>& mark) {
    p.setPen(QPen(kInk, 1));
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    mark(p);
}

struct Picture {
    const char* command;
    std::function<void(QPainter&)> draw;
};

// The painter's pen and brush carry over from one helper to the next, so each step that needs
// others sets them itself.
std::vector<Picture> Pictures() {
    return {
        {"Logo",
         [](QPainter& p) {
             Phone(p, QRectF(4.5, 1.5, 7, 12));
             p.setPen(QPen(kArrow, 1));
             // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
             // o'clock, so this is the upper half of the circle.
             p.drawArc(QRectF(9, 0, 6, 6), 0, 180 * 16);
         }},
        {"SendSMS",
         [](QPainter& p) {
             Envelope(p, QRectF(0.5, 4.5, 11, 8));
             Arrow(p, QPointF(9, 3), QPointF(14, 3));
         }},
        {"ReceiveSMS",
         [](QPainter& p) {
             Phone(p, QRectF(0.5, 2.5, 6, 11));
             Arrow(p, QPointF(8, 5), QPointF(14, 5));
             Arrow(p, QPointF(14, 11), QPointF(8, 11));
         }},
        {"ReplySMS",
         [](QPainter& p) {
             Envelope(p, QRectF(4.5, 6.5, 11, 8));
             Arrow(p, QPointF(8, 3), QPointF(2, 3));
         }},
        {"ForwardByMail",
         [](QPainter& p) {
             Envelope(p, QRectF(0.5, 6.5, 11, 8));
             Arrow(p, QPointF(7, 3), QPointF(13, 3));
         }},
        {"ForwardBySMS",
         [](QPainter& p) {
             Phone(p, QRectF(0.5, 3.5, 6, 11));
             Arrow(p, QPointF(8, 8), QPointF(14, 8));
         }},
        {"HelpSMS",
         [](QPainter& p) {
             Disc(p, [](QPainter& q) {
                 q.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
                 q.setBrush(Qt::NoBrush);
                 // Runs from -60 degrees over the top to 180, leaving the lower left open: the
                 // hook of a question mark, with its stem and dot below.
                 q.drawArc(QRectF(5, 3.5, 6, 5), -60 * 16, 240 * 16);
                 q.drawLine(QPointF(8, 8.5), QPointF(8, 9.5));
                 q.drawPoint(QPointF(8, 12));
             });
         }},
        {"AboutSMS",
         [](QPainter& p) {
             Disc(p, [](QPainter& q) {
                 q.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
                 q.drawPoint(QPointF(8, 4.5));
                 q.drawLine(QPointF(8, 7.5), QPointF(8, 11.5));
             });
         }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    // Exit codes: 2 for wrong usage, 1 for a file that could not be written, 0 for success. The
    // folder must exist, as saving does not create it.
    if (argc != 2) {
        std::fprintf(stderr, "usage: plxmkpictures FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (const Picture& picture : Pictures()) {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(kBackground);
        {
            // The inner block ends the painter before the image is changed directly and saved.
            QPainter p(&image);
            // Smoothed edges would blend into the magenta, giving shades that no longer match the
            // transparent colour and would show as a fringe.
            p.setRenderHint(QPainter::Antialiasing, false);
            picture.draw(p);
        }
        // The transparent colour is the bottom-left pixel's.
        image.setPixelColor(0, 15, kBackground);
        for (const char* suffix : {"", "2003"}) {
            const std::string path = folder + "/" + picture.command + suffix + ".png";
            if (!image.save(QString::fromStdString(path), "PNG")) {
                std::fprintf(stderr, "plxmkpictures: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
