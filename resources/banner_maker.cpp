// Draws the wizard's header banner and the program icon, so that the product
// ships artwork of its own: a white field on the left for the header texts,
// fading into broadcast blue with the carrier waves of a transmitter mast.

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>
#include <cstdio>

namespace {

// Shared by the banner and the icon, which both use these two colours, so changing one changes
// both pictures.
const QColor kDeepBlue(0x0b, 0x3d, 0x91);
const QColor kSignal(0x2a, 0xa7, 0xdf);

void DrawMast(QPainter& p, QPointF top, double height) {
    const double half = height * 0.28;
    QPainterPath mast;
    mast.moveTo(top);
    mast.lineTo(top.x() - half, top.y() + height);
    mast.moveTo(top);
    mast.lineTo(top.x() + half, top.y() + height);
    for (int i = 1; i <= 3; ++i) {
        const double y = top.y() + height * i / 4.0;
        const double w = half * i / 4.0;
        mast.moveTo(top.x() - w, y);
        mast.lineTo(top.x() + w, y);
    }
    p.drawPath(mast);
    // The circle at the top has radius 0.06 of the height (2.4 at height 40). It is filled with
    // the current brush, which neither caller sets for this drawing.
    p.drawEllipse(top, height * 0.06, height * 0.06);
}

// Qt arc angles are in sixteenths of a degree, counterclockwise from three o'clock. -40·16 over
// 80·16 draws the right arc from -40° to 40°, and 140·16 draws the left arc from 140° to 220°. The
// radii grow by `spacing`: the banner's 7 and 5 give 7, 12 and 17.
void DrawRadiation(QPainter& p, QPointF centre, double firstRadius, double spacing) {
    for (int i = 0; i < 3; ++i) {
        const double r = firstRadius + i * spacing;
        const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
        p.drawArc(box, -40 * 16, 80 * 16);
        p.drawArc(box, 140 * 16, 80 * 16);
    }
}

QImage Banner() {
    // The format has no alpha, so the gradient filled next must cover every pixel before anything
    // else is drawn.
    QImage image(435, 57, QImage::Format_RGB888);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The gradient runs horizontally across the full width, staying white up to 0.55 of it (about
    // x 239), which keeps the left part plain behind the header texts.
    QLinearGradient field(0, 0, 435, 0);
    field.setColorAt(0.0, Qt::white);
    field.setColorAt(0.55, Qt::white);
    field.setColorAt(0.78, QColor(0xd6, 0xe8, 0xf7));
    field.setColorAt(1.0, kDeepBlue.lighter(140));
    p.fillRect(image.rect(), field);

    // Two carriers with the data subcarrier riding on them, running out from the mast.
    for (int wave = 0; wave < 2; ++wave) {
        QPainterPath path;
        for (int x = 230; x <= 392; ++x) {
            // t goes from 0 at x 230 to 1 at x 392, so the amplitude 2 + 9t grows from 2 to 11
            // pixels toward the mast. The second wave scales this by 0.6, giving 1.2 to 6.6. The
            // centres are y 26 and 34. Dividing x by 6 or 4 gives wavelengths of about 37.7 and
            // 25.1 pixels.
            const double t = (x - 230) / 162.0;
            const double y =
                30 + (wave == 0 ? -1 : 1) * 4 +
                std::sin(x / (wave == 0 ? 6.0 : 4.0)) * (2 + 9 * t) * (wave == 0 ? 1.0 : 0.6);
            // The first point starts the path, and every later x extends it, so each wave is one
            // unbroken polyline.
            if (x == 230) {
                path.moveTo(x, y);
            } else {
                path.lineTo(x, y);
            }
        }
        QColor c = wave == 0 ? kSignal : kDeepBlue;
        c.setAlpha(wave == 0 ? 200 : 140);
        p.setPen(QPen(c, wave == 0 ? 1.6 : 1.2));
        p.drawPath(path);
    }

    // The mast stands at x 411, with its top at y 10 and its base at y 50. The arcs are centred 2
    // pixels below its top.
    p.setPen(QPen(Qt::white, 1.8));
    DrawMast(p, QPointF(411, 10), 40);
    p.setPen(QPen(QColor(255, 255, 255, 210), 1.4));
    DrawRadiation(p, QPointF(411, 12), 7, 5);

    // Row 56 is the image's last row, because the banner is 57 pixels high.
    p.setPen(QPen(kDeepBlue, 1));
    p.drawLine(0, 56, 435, 56);
    return image;
}

QImage Icon() {
    // The image is cleared to transparent first, because ARGB32 memory starts uninitialised and
    // the rounded square leaves its corners and a 4-pixel margin unpainted.
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient field(0, 0, 0, 128);
    field.setColorAt(0.0, kSignal);
    field.setColorAt(1.0, kDeepBlue);
    p.setBrush(field);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 22, 22);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The mast's base reaches y 108, and its legs spread about 20.7 to each side. The round caps
    // and joins keep the thick 6-pixel strokes from ending in sharp corners.
    DrawMast(p, QPointF(64, 34), 74);
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    DrawRadiation(p, QPointF(64, 36), 14, 12);

    // The downward arrow of a firmware download.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xc8, 0x2e));
    QPainterPath arrow;
    arrow.addRect(QRectF(90, 74, 12, 18));
    // The shaft spans y 74 to 92, and the head starts at y 90, so the two overlap. With the path's
    // default odd-even fill that overlap would show as a hole, and simplified() merges both into a
    // single outline first.
    arrow.moveTo(82, 90);
    arrow.lineTo(110, 90);
    arrow.lineTo(96, 108);
    arrow.closeSubpath();
    p.drawPath(arrow.simplified());
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s BANNER.png ICON.png [BANNER.bmp]\n", argv[0]);
        // A wrong number of arguments stops the program before anything is drawn or written.
        return 64;
    }
    QGuiApplication app(argc, argv);
    const QImage banner = Banner();
    // The files are written in order: banner PNG, then the optional BMP, then the icon. The first
    // failure returns 1 and leaves any earlier file in place.
    if (!banner.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    // The Windows wizard's bitmap 136: the same picture, 24 bits per pixel.
    if (argc == 4 && !banner.convertToFormat(QImage::Format_RGB888)
                          .save(QString::fromLocal8Bit(argv[3]), "BMP")) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    // The icon is saved as PNG so that its transparent corners survive.
    if (!Icon().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
