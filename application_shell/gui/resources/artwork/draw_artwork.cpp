// Draws the images of the program's resource bundle: the Larkspan and Quorvane logos,
// the header and footer strips, the program and tray icons with their animation, and
// the icons of the settings pages and of the product groups. Run it with the folder
// UPD_Images as its argument to make the images anew; the bundle keeps what it made.
#include <QGuiApplication>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

const QColor kDeepGreen(14, 106, 59);
const QColor kGreen(27, 147, 87);     // the program's success colour
const QColor kLightGreen(130, 221, 190);
const QColor kPaleGreen(245, 252, 229);
const QColor kViolet(104, 76, 196);
const QColor kBlue(69, 120, 220);

QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void antialias(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

QFont font(int pixelSize, int weight, double spacing = 0)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    if (spacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// The largest font of the family no larger than `pixelSize` in which `text` fits `width`.
QFont fitted(const QString& text, int width, int pixelSize, int weight, double spacing = 0)
{
    QFont f = font(pixelSize, weight, spacing);
    while (f.pixelSize() > 6 && QFontMetrics(f).horizontalAdvance(text) > width)
        f.setPixelSize(f.pixelSize() - 1);
    return f;
}

// One larkspur blossom: five rounded petals around a pale eye.
void blossom(QPainter& p, QPointF centre, qreal radius, const QColor& colour)
{
    QRadialGradient shade(centre, radius * 1.4);
    shade.setColorAt(0, colour.lighter(150));
    shade.setColorAt(1, colour.darker(115));
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    for (int petal = 0; petal < 5; ++petal) {
        const qreal angle = qDegreesToRadians(-90.0 + petal * 72.0);
        const QPointF tip(centre.x() + qCos(angle) * radius * 0.55, centre.y() + qSin(angle) * radius * 0.55);
        p.drawEllipse(tip, radius * 0.55, radius * 0.55);
    }
    p.setBrush(QColor(255, 250, 220));
    p.drawEllipse(centre, radius * 0.28, radius * 0.28);
}

// A larkspur spike: a curved stem with blossoms growing smaller towards the top.
void larkspur(QPainter& p, const QRectF& box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    QPainterPath stem(QPointF(box.left() + w * 0.5, box.bottom()));
    stem.cubicTo(QPointF(box.left() + w * 0.42, box.top() + h * 0.65), QPointF(box.left() + w * 0.62, box.top() + h * 0.35),
                 QPointF(box.left() + w * 0.55, box.top()));
    p.setPen(QPen(kGreen, qMax<qreal>(1.0, w * 0.07), Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(stem);
    // A leaf at the foot.
    QPainterPath leaf(QPointF(box.left() + w * 0.48, box.bottom() - h * 0.1));
    leaf.quadTo(QPointF(box.left() + w * 0.05, box.bottom() - h * 0.2), QPointF(box.left(), box.bottom() - h * 0.42));
    leaf.quadTo(QPointF(box.left() + w * 0.35, box.bottom() - h * 0.35), QPointF(box.left() + w * 0.48, box.bottom() - h * 0.1));
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawPath(leaf);
    const int blossoms = 5;
    for (int i = 0; i < blossoms; ++i) {
        const qreal t = 0.22 + 0.78 * i / blossoms;
        const QPointF onStem = stem.pointAtPercent(t);
        const qreal side = (i % 2 == 0 ? -1 : 1) * w * 0.17;
        const qreal radius = w * (0.21 - 0.022 * i);
        const QColor colour = i % 2 == 0 ? kViolet : kBlue;
        blossom(p, QPointF(onStem.x() + side, onStem.y()), radius, colour);
    }
    p.setBrush(kViolet.lighter(130));
    p.drawEllipse(stem.pointAtPercent(0.97), w * 0.08, w * 0.1);
}

// The Larkspan mark: the flower and the name.
QImage larkspanLogo()
{
    QImage image = canvas(94, 37);
    QPainter p(&image);
    antialias(p);
    larkspur(p, QRectF(1, 2, 20, 33));
    const QString name = QStringLiteral("Larkspan");
    const QString motto = QStringLiteral("UPDATE MIRROR");
    p.setPen(kDeepGreen);
    p.setFont(fitted(name, 70, 17, QFont::Bold));
    p.drawText(QRectF(23, 3, 71, 22), Qt::AlignLeft | Qt::AlignVCenter, name);
    p.setPen(kGreen);
    p.setFont(fitted(motto, 68, 8, QFont::Normal, 0.3));
    p.drawText(QRectF(24, 23, 70, 11), Qt::AlignLeft | Qt::AlignVCenter, motto);
    return image;
}

// The maker's mark: a Q ring whose tail is a leaf, the name and a line under it. The
// right edge stays free: the header shows the image from x 452, so its last pixels
// lie beyond the window.
QImage quorvaneLogo()
{
    QImage image = canvas(197, 64);
    QPainter p(&image);
    antialias(p);
    const QPointF centre(27, 30);
    QLinearGradient ring(0, 8, 0, 52);
    ring.setColorAt(0, kGreen.lighter(120));
    ring.setColorAt(1, kDeepGreen);
    p.setPen(QPen(QBrush(ring), 6.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 17, 17);
    QPainterPath tail(QPointF(35, 40));
    tail.quadTo(QPointF(44, 44), QPointF(50, 55));
    tail.quadTo(QPointF(38, 54), QPointF(33, 44));
    tail.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawPath(tail);
    p.setBrush(kLightGreen);
    p.drawEllipse(centre, 5, 5);

    const QString name = QStringLiteral("QUORVANE");
    const QString line = QStringLiteral("ANTI-MALWARE");
    p.setPen(kDeepGreen);
    p.setFont(fitted(name, 126, 22, QFont::Bold, 0.8));
    p.drawText(QRectF(54, 9, 130, 28), Qt::AlignLeft | Qt::AlignVCenter, name);
    p.setPen(QPen(kGreen, 1.5));
    p.drawLine(QPointF(55, 39.5), QPointF(180, 39.5));
    p.setPen(kGreen.darker(110));
    p.setFont(fitted(line, 124, 10, QFont::Normal, 1.6));
    p.drawText(QRectF(55, 42, 128, 14), Qt::AlignLeft | Qt::AlignVCenter, line);
    return image;
}

// The main window's header: pale green with soft waves towards the right.
QImage headerBackground()
{
    QImage image = canvas(640, 78);
    QPainter p(&image);
    antialias(p);
    QLinearGradient base(0, 0, 0, 78);
    base.setColorAt(0, Qt::white);
    base.setColorAt(1, kPaleGreen);
    p.fillRect(image.rect(), base);
    for (int wave = 0; wave < 3; ++wave) {
        QPainterPath path(QPointF(260 + wave * 40, 78));
        path.cubicTo(QPointF(360 + wave * 30, 40 - wave * 8), QPointF(480, 70 - wave * 14), QPointF(640, 12 + wave * 16));
        path.lineTo(640, 78);
        path.closeSubpath();
        QColor colour = kLightGreen;
        colour.setAlpha(38 + wave * 14);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(path);
    }
    return image;
}

// A footer strip: deep green, lighter at the top edge, so white links and titles read well.
QImage strip(int width, int height)
{
    QImage image = canvas(width, height);
    QPainter p(&image);
    QLinearGradient base(0, 0, 0, height);
    base.setColorAt(0, kGreen);
    base.setColorAt(1, kDeepGreen);
    p.fillRect(image.rect(), base);
    p.setPen(kLightGreen);
    p.drawLine(0, 0, width, 0);
    return image;
}

// The program icon: a green disc with a white arrow going down into a tray.
void updateIcon(QPainter& p, qreal size, qreal turn = -1)
{
    const QRectF disc(size * 0.03, size * 0.03, size * 0.94, size * 0.94);
    QRadialGradient fill(disc.center() - QPointF(size * 0.15, size * 0.2), size * 0.75);
    fill.setColorAt(0, kGreen.lighter(135));
    fill.setColorAt(1, kDeepGreen);
    p.setPen(QPen(kDeepGreen.darker(120), qMax<qreal>(0.8, size / 24)));
    p.setBrush(fill);
    p.drawEllipse(disc);
    const qreal c = size / 2;
    QPen white(Qt::white, size * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(white);
    p.setBrush(Qt::NoBrush);
    if (turn < 0) {
        p.drawLine(QPointF(c, size * 0.22), QPointF(c, size * 0.6));
        p.drawPolyline(QPolygonF({QPointF(c - size * 0.17, size * 0.45), QPointF(c, size * 0.62),
                                  QPointF(c + size * 0.17, size * 0.45)}));
        p.drawPolyline(QPolygonF({QPointF(size * 0.27, size * 0.66), QPointF(size * 0.27, size * 0.76),
                                  QPointF(size * 0.73, size * 0.76), QPointF(size * 0.73, size * 0.66)}));
        return;
    }
    // Animation frame: an arc with an arrowhead turned by `turn` degrees.
    const QRectF arc(size * 0.25, size * 0.25, size * 0.5, size * 0.5);
    p.drawArc(arc, int((90 - turn) * 16), int(-270 * 16));
    const qreal end = qDegreesToRadians(-(90 - turn - 270));
    const QPointF tip(c + qCos(end) * size * 0.25, c - qSin(end) * size * 0.25);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(tip, size * 0.11, size * 0.11);
}

QImage icon(int size)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    antialias(p);
    updateIcon(p, size);
    return image;
}

// Eight frames of 16 x 16 side by side: the arrow goes round once.
QImage animationStrip()
{
    QImage image = canvas(128, 16);
    QPainter p(&image);
    antialias(p);
    for (int frame = 0; frame < 8; ++frame) {
        p.save();
        p.translate(frame * 16, 0);
        updateIcon(p, 16, frame * 45);
        p.restore();
    }
    return image;
}

// A 16 x 16 icon drawn on a coloured rounded square.
QImage smallIcon(const QColor& colour, const std::function<void(QPainter&)>& draw)
{
    QImage image = canvas(16, 16);
    QPainter p(&image);
    antialias(p);
    QLinearGradient fill(0, 0, 0, 16);
    fill.setColorAt(0, colour.lighter(125));
    fill.setColorAt(1, colour.darker(110));
    p.setPen(QPen(colour.darker(140), 0.8));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3.5, 3.5);
    p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p);
    return image;
}

// General: a cog.
void cog(QPainter& p)
{
    p.save();
    p.translate(8, 8);
    for (int tooth = 0; tooth < 8; ++tooth) {
        p.drawLine(QPointF(0, -4.2), QPointF(0, -5.6));
        p.rotate(45);
    }
    p.restore();
    p.drawEllipse(QPointF(8, 8), 3.6, 3.6);
    p.drawEllipse(QPointF(8, 8), 1.0, 1.0);
}

// Connection: a globe.
void globe(QPainter& p)
{
    p.drawEllipse(QPointF(8, 8), 5, 5);
    p.drawEllipse(QPointF(8, 8), 2.2, 5);
    p.drawLine(QPointF(3, 8), QPointF(13, 8));
}

// Downloads: an arrow into a tray.
void download(QPainter& p)
{
    p.drawLine(QPointF(8, 3), QPointF(8, 9.5));
    p.drawPolyline(QPolygonF({QPointF(5.2, 7), QPointF(8, 9.8), QPointF(10.8, 7)}));
    p.drawPolyline(QPolygonF({QPointF(3.5, 10), QPointF(3.5, 12.5), QPointF(12.5, 12.5), QPointF(12.5, 10)}));
}

// Reports: a page with lines.
void page(QPainter& p)
{
    p.drawRect(QRectF(4.5, 3, 7, 10));
    for (qreal y : {5.8, 8.0, 10.2})
        p.drawLine(QPointF(6.3, y), QPointF(9.7, y));
}

// Product groups: a shield, a monitor, a server, a phone, a mail, a cloud, a key.
void shield(QPainter& p)
{
    QPainterPath path(QPointF(8, 2.8));
    path.lineTo(12.5, 4.5);
    path.quadTo(12.5, 10.5, 8, 13.2);
    path.quadTo(3.5, 10.5, 3.5, 4.5);
    path.closeSubpath();
    p.drawPath(path);
}
void monitor(QPainter& p)
{
    p.drawRect(QRectF(3, 3.5, 10, 7));
    p.drawLine(QPointF(6, 12.8), QPointF(10, 12.8));
}
void server(QPainter& p)
{
    p.drawRect(QRectF(4, 3, 8, 4));
    p.drawRect(QRectF(4, 9, 8, 4));
}
void phone(QPainter& p)
{
    p.drawRoundedRect(QRectF(5, 2.8, 6, 10.4), 1.2, 1.2);
    p.drawPoint(QPointF(8, 11.3));
}
void mail(QPainter& p)
{
    p.drawRect(QRectF(3, 4.5, 10, 7));
    p.drawPolyline(QPolygonF({QPointF(3, 4.5), QPointF(8, 8.5), QPointF(13, 4.5)}));
}
void cloud(QPainter& p)
{
    QPainterPath path(QPointF(4.5, 11.5));
    path.arcTo(QRectF(2.5, 7, 5, 4.5), 270, -180);
    path.arcTo(QRectF(5, 4, 6.5, 6), 180, -180);
    path.arcTo(QRectF(9.5, 6.5, 4.5, 5), 90, -180);
    path.closeSubpath();
    p.drawPath(path);
}
void key(QPainter& p)
{
    p.drawEllipse(QPointF(5.5, 8), 2.3, 2.3);
    p.drawLine(QPointF(7.8, 8), QPointF(13, 8));
    p.drawLine(QPointF(11.5, 8), QPointF(11.5, 10.5));
}

bool save(const QImage& image, const QDir& folder, const char* name)
{
    const QString path = folder.filePath(QLatin1String(name));
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder UPD_Images>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QColor groupColours[] = {kGreen, kBlue, QColor(96, 110, 128), QColor(214, 132, 40), kViolet,
                                   QColor(38, 160, 190), QColor(190, 70, 90)};
    const std::function<void(QPainter&)> groupMarks[] = {shield, monitor, server, phone, mail, cloud, key};

    bool ok = save(larkspanLogo(), folder, "UPD_Logo.png") && save(quorvaneLogo(), folder, "QR_Logo.png") &&
              save(headerBackground(), folder, "header_backgound.png") &&
              save(strip(640, 34), folder, "footer_backgound.png") &&
              save(strip(751, 40), folder, "footer_backgound_long.png") && save(icon(16), folder, "ico_update_16.png") &&
              save(icon(48), folder, "ico_update_48.png") && save(animationStrip(), folder, "ani_update_16.png") &&
              save(smallIcon(kGreen, cog), folder, "Option1.png") && save(smallIcon(kBlue, globe), folder, "Option2.png") &&
              save(smallIcon(QColor(214, 132, 40), download), folder, "Option3.png") &&
              save(smallIcon(kViolet, page), folder, "Option4.png");
    for (int group = 0; group < 7 && ok; ++group) {
        const QByteArray name = "Group" + QByteArray::number(group + 1) + ".png";
        ok = save(smallIcon(groupColours[group], groupMarks[group]), folder, name.constData());
    }
    return ok ? 0 : 1;
}
