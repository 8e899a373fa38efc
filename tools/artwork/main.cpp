// Draws Tarvimo's pictures: the About page's JPEG, the application icon as PNG at every size the desktop
// install needs, and the same icon as SVG. The icon is a list of shapes so that the PNGs and the SVG come
// from one drawing.
//
// Usage: tarvimo_artwork OUTPUT_DIR   (the repository's root puts every file where the build expects it)

#include <QBrush>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The window's traffic colours, received red and sent blue, lifted a little to stand out on dark green.
const QColor kInRed{226, 22, 22};
const QColor kInRedLight{255, 96, 84};
const QColor kInRedDark{170, 0, 0};
const QColor kOutBlue{30, 86, 255};
const QColor kOutBlueLight{96, 150, 255};
const QColor kOutBlueDark{0, 28, 200};
const QColor kArrowRim{252, 252, 240};

const QColor kGroundTop{86, 128, 0};
const QColor kGroundBottom{0, 82, 0};
const QColor kGroundEdge{0, 46, 0};
const QColor kGraphTop{0, 62, 0};
const QColor kGraphBottom{0, 36, 0};
const QColor kGraphGrid{120, 200, 60, 70};
const QColor kGraphLine{214, 240, 70};

struct Arrow {
    qreal cx;
    qreal shaftHalf;
    qreal headHalf;
    qreal tail;
    qreal headBase;
    qreal tip;
};

// One drawing of the icon in its own grid of design units. The small sizes get grids of their own, so
// that their edges land on whole pixels instead of being scaled down from the large drawing.
struct IconLayout {
    qreal grid;
    qreal radius;
    qreal border;
    qreal rim; // light edge around the arrows; the smallest size has no room for it
    Arrow in;
    Arrow out;
    std::vector<QPointF> graph;
    std::vector<qreal> gridLines;
    qreal graphPen;
    qreal gridPen;
    bool shaded; // gradients on the arrows, only where they are big enough to show
    bool stepped;
};

IconLayout TinyLayout() {
    return {.grid = 16,
            .radius = 3,
            .border = 1,
            .rim = 0,
            .in = {.cx = 4.5, .shaftHalf = 1.5, .headHalf = 3.5, .tail = 2, .headBase = 7, .tip = 11},
            .out = {.cx = 11.5, .shaftHalf = 1.5, .headHalf = 3.5, .tail = 11, .headBase = 6, .tip = 2},
            .graph = {{0, 12}, {3, 13}, {6, 11}, {9, 12.5}, {12, 10.5}, {16, 11.5}},
            .gridLines = {},
            .graphPen = 1,
            .gridPen = 0,
            .shaded = false,
            .stepped = true};
}

IconLayout SmallLayout() {
    return {.grid = 32,
            .radius = 6,
            .border = 1,
            .rim = 1,
            .in = {.cx = 10, .shaftHalf = 2, .headHalf = 6, .tail = 4, .headBase = 14, .tip = 20},
            .out = {.cx = 22, .shaftHalf = 2, .headHalf = 6, .tail = 20, .headBase = 10, .tip = 4},
            .graph = {{0, 24}, {4, 26}, {8, 22}, {12, 25}, {16, 21}, {20, 24}, {24, 20}, {28, 23}, {32, 21}},
            .gridLines = {27.5},
            .graphPen = 1,
            .gridPen = 1,
            .shaded = false,
            .stepped = false};
}

IconLayout FullLayout() {
    return {.grid = 256,
            .radius = 44,
            .border = 6,
            .rim = 8,
            .in = {.cx = 80, .shaftHalf = 16, .headHalf = 48, .tail = 32, .headBase = 112, .tip = 160},
            .out = {.cx = 176, .shaftHalf = 16, .headHalf = 48, .tail = 160, .headBase = 80, .tip = 32},
            .graph = {{0, 188},
                      {16, 194},
                      {32, 180},
                      {48, 186},
                      {64, 170},
                      {80, 192},
                      {96, 178},
                      {112, 184},
                      {128, 158},
                      {144, 176},
                      {160, 168},
                      {176, 190},
                      {192, 174},
                      {208, 150},
                      {224, 172},
                      {240, 164},
                      {256, 178}},
            .gridLines = {204, 228},
            .graphPen = 6,
            .gridPen = 2,
            .shaded = true,
            .stepped = false};
}

const IconLayout& LayoutFor(int size) {
    static const IconLayout tiny = TinyLayout();
    static const IconLayout small = SmallLayout();
    static const IconLayout full = FullLayout();
    if (size <= 24)
        return tiny;
    if (size <= 40)
        return small;
    return full;
}

// One filled and/or stroked path of the icon, in the layout's design units.
struct Shape {
    QPainterPath path;
    QBrush fill = Qt::NoBrush;
    QPen stroke = Qt::NoPen;
    bool clipped = false; // kept inside the tile
};

QPainterPath TilePath(const IconLayout& l) {
    QPainterPath p;
    const qreal inset = l.border / 2;
    p.addRoundedRect(QRectF(inset, inset, l.grid - 2 * inset, l.grid - 2 * inset), l.radius - inset,
                     l.radius - inset);
    return p;
}

// The head's sides either run straight to the tip or, at the smallest size, step down one pixel per row
// so that the head stays sharp instead of blurring into the ground.
QPainterPath ArrowPath(const Arrow& a, bool stepped) {
    const qreal dir = a.tip > a.headBase ? 1 : -1;
    std::vector<QPointF> right;
    right.emplace_back(a.cx + a.shaftHalf, a.tail);
    right.emplace_back(a.cx + a.shaftHalf, a.headBase);
    if (stepped) {
        for (qreal w = a.headHalf, y = a.headBase; w > 0; w -= 1, y += dir) {
            right.emplace_back(a.cx + w, y);
            right.emplace_back(a.cx + w, y + dir);
        }
    } else {
        right.emplace_back(a.cx + a.headHalf, a.headBase);
        right.emplace_back(a.cx, a.tip);
    }
    QPainterPath p;
    p.moveTo(right.front());
    for (auto it = right.begin() + 1; it != right.end(); ++it)
        p.lineTo(*it);
    for (auto it = right.rbegin(); it != right.rend(); ++it)
        if (it->x() != a.cx)
            p.lineTo(2 * a.cx - it->x(), it->y());
    p.closeSubpath();
    return p;
}

QPainterPath GraphLinePath(const IconLayout& l) {
    QPainterPath p;
    p.moveTo(l.graph.front());
    for (std::size_t i = 1; i < l.graph.size(); ++i)
        p.lineTo(l.graph[i]);
    return p;
}

QPainterPath GraphAreaPath(const IconLayout& l) {
    QPainterPath p = GraphLinePath(l);
    p.lineTo(l.graph.back().x(), l.grid);
    p.lineTo(l.graph.front().x(), l.grid);
    p.closeSubpath();
    return p;
}

QBrush VerticalGradient(qreal top, qreal bottom, const QColor& from, const QColor& to) {
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    return g;
}

QBrush HorizontalGradient(qreal left, qreal right, const QColor& from, const QColor& to) {
    QLinearGradient g(left, 0, right, 0);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    return g;
}

QPen SolidPen(const QColor& color, qreal width, Qt::PenJoinStyle join = Qt::MiterJoin) {
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, join);
    pen.setMiterLimit(2);
    return pen;
}

std::vector<Shape> IconShapes(const IconLayout& l) {
    std::vector<Shape> shapes;
    const QPainterPath tile = TilePath(l);
    shapes.push_back({.path = tile, .fill = VerticalGradient(0, l.grid, kGroundTop, kGroundBottom)});

    const qreal graphTop = std::min_element(l.graph.begin(), l.graph.end(), [](QPointF a, QPointF b) {
                               return a.y() < b.y();
                           })->y();
    shapes.push_back({.path = GraphAreaPath(l),
                      .fill = VerticalGradient(graphTop, l.grid, kGraphTop, kGraphBottom),
                      .clipped = true});
    for (const qreal y : l.gridLines) {
        QPainterPath line;
        line.moveTo(0, y);
        line.lineTo(l.grid, y);
        shapes.push_back({.path = line, .stroke = SolidPen(kGraphGrid, l.gridPen), .clipped = true});
    }
    shapes.push_back({.path = GraphLinePath(l),
                      .stroke = SolidPen(kGraphLine, l.graphPen, Qt::RoundJoin),
                      .clipped = true});
    shapes.push_back({.path = tile, .stroke = SolidPen(kGroundEdge, l.border)});

    const QPainterPath in = ArrowPath(l.in, l.stepped);
    const QPainterPath out = ArrowPath(l.out, l.stepped);
    for (const QPainterPath& arrow : {in, out})
        if (l.rim > 0)
            shapes.push_back({.path = arrow, .stroke = SolidPen(kArrowRim, 2 * l.rim)});
    if (l.shaded) {
        shapes.push_back({.path = in,
                          .fill = HorizontalGradient(l.in.cx - l.in.headHalf, l.in.cx + l.in.headHalf,
                                                     kInRedLight, kInRedDark)});
        shapes.push_back({.path = out,
                          .fill = HorizontalGradient(l.out.cx - l.out.headHalf, l.out.cx + l.out.headHalf,
                                                     kOutBlueLight, kOutBlueDark)});
    } else {
        shapes.push_back({.path = in, .fill = kInRed});
        shapes.push_back({.path = out, .fill = kOutBlue});
    }
    return shapes;
}

void PaintIcon(QPainter& painter, const IconLayout& l) {
    const QPainterPath tile = TilePath(l);
    for (const Shape& shape : IconShapes(l)) {
        painter.save();
        if (shape.clipped)
            painter.setClipPath(tile, Qt::IntersectClip);
        painter.setPen(shape.stroke);
        painter.setBrush(shape.fill);
        painter.drawPath(shape.path);
        painter.restore();
    }
}

QImage RenderIcon(int size) {
    const IconLayout& l = LayoutFor(size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / l.grid, size / l.grid);
    PaintIcon(painter, l);
    return image;
}

QString Num(qreal v) {
    QString s = QString::number(v, 'f', 2);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s == QStringLiteral("-0") ? QStringLiteral("0") : s;
}

QString SvgPathData(const QPainterPath& path) {
    QStringList parts;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            parts << QStringLiteral("M") + Num(e.x) + QLatin1Char(' ') + Num(e.y);
            break;
        case QPainterPath::LineToElement:
            parts << QStringLiteral("L") + Num(e.x) + QLatin1Char(' ') + Num(e.y);
            break;
        case QPainterPath::CurveToElement: {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            parts << QStringLiteral("C") + Num(e.x) + QLatin1Char(' ') + Num(e.y) + QLatin1Char(' ') +
                         Num(c2.x) + QLatin1Char(' ') + Num(c2.y) + QLatin1Char(' ') + Num(end.x) +
                         QLatin1Char(' ') + Num(end.y);
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    // Qt closes a subpath with a line back to its start; SVG's Z draws that line and joins the corner.
    const int last = path.elementCount() - 1;
    if (last > 1 && path.elementAt(last).type == QPainterPath::LineToElement &&
        QPointF(path.elementAt(last)) == QPointF(path.elementAt(0))) {
        parts.removeLast();
        parts << QStringLiteral("Z");
    }
    return parts.join(QLatin1Char(' '));
}

QString SvgColor(const QColor& c) {
    return c.name(QColor::HexRgb);
}

QString SvgOpacity(const QString& attribute, const QColor& c) {
    if (c.alpha() == 255)
        return {};
    return QLatin1Char(' ') + attribute + QStringLiteral("=\"") + Num(c.alphaF()) + QLatin1Char('"');
}

QString SvgJoin(Qt::PenJoinStyle join) {
    switch (join) {
    case Qt::RoundJoin:
        return QStringLiteral("round");
    case Qt::BevelJoin:
        return QStringLiteral("bevel");
    default:
        return QStringLiteral("miter");
    }
}

QString IconSvg(const IconLayout& l) {
    QString defs;
    QString body;
    int gradients = 0;
    bool inClip = false;
    for (const Shape& shape : IconShapes(l)) {
        if (shape.clipped != inClip) {
            body += shape.clipped ? QStringLiteral("  <g clip-path=\"url(#tile)\">\n")
                                  : QStringLiteral("  </g>\n");
            inClip = shape.clipped;
        }
        QString attributes;
        if (shape.fill.style() == Qt::LinearGradientPattern) {
            const auto* g = static_cast<const QLinearGradient*>(shape.fill.gradient());
            const QString id = QStringLiteral("g") + QString::number(++gradients);
            defs += QStringLiteral("    <linearGradient id=\"") + id +
                    QStringLiteral("\" gradientUnits=\"userSpaceOnUse\" x1=\"") + Num(g->start().x()) +
                    QStringLiteral("\" y1=\"") + Num(g->start().y()) + QStringLiteral("\" x2=\"") +
                    Num(g->finalStop().x()) + QStringLiteral("\" y2=\"") + Num(g->finalStop().y()) +
                    QStringLiteral("\">\n");
            for (const QGradientStop& stop : g->stops())
                defs += QStringLiteral("      <stop offset=\"") + Num(stop.first) +
                        QStringLiteral("\" stop-color=\"") + SvgColor(stop.second) + QLatin1Char('"') +
                        SvgOpacity(QStringLiteral("stop-opacity"), stop.second) + QStringLiteral("/>\n");
            defs += QStringLiteral("    </linearGradient>\n");
            attributes += QStringLiteral(" fill=\"url(#") + id + QStringLiteral(")\"");
        } else if (shape.fill.style() == Qt::SolidPattern) {
            attributes += QStringLiteral(" fill=\"") + SvgColor(shape.fill.color()) + QLatin1Char('"') +
                          SvgOpacity(QStringLiteral("fill-opacity"), shape.fill.color());
        } else {
            attributes += QStringLiteral(" fill=\"none\"");
        }
        if (shape.stroke.style() != Qt::NoPen) {
            const QPen& pen = shape.stroke;
            attributes += QStringLiteral(" stroke=\"") + SvgColor(pen.color()) + QLatin1Char('"') +
                          SvgOpacity(QStringLiteral("stroke-opacity"), pen.color()) +
                          QStringLiteral(" stroke-width=\"") + Num(pen.widthF()) +
                          QStringLiteral("\" stroke-linejoin=\"") + SvgJoin(pen.joinStyle()) +
                          QLatin1Char('"');
            // Qt measures the miter from the corner point, SVG across the whole join.
            if (pen.joinStyle() == Qt::MiterJoin)
                attributes +=
                    QStringLiteral(" stroke-miterlimit=\"") + Num(2 * pen.miterLimit()) + QLatin1Char('"');
        }
        body += (inClip ? QStringLiteral("    ") : QStringLiteral("  ")) + QStringLiteral("<path d=\"") +
                SvgPathData(shape.path) + QLatin1Char('"') + attributes + QStringLiteral("/>\n");
    }
    if (inClip)
        body += QStringLiteral("  </g>\n");

    const QString size = Num(l.grid);
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"") + size +
           QStringLiteral("\" height=\"") + size + QStringLiteral("\" viewBox=\"0 0 ") + size +
           QLatin1Char(' ') + size + QStringLiteral("\">\n  <title>Tarvimo</title>\n  <defs>\n") + defs +
           QStringLiteral("    <clipPath id=\"tile\"><path d=\"") + SvgPathData(TilePath(l)) +
           QStringLiteral("\"/></clipPath>\n  </defs>\n") + body + QStringLiteral("</svg>\n");
}

// Made-up traffic for the About picture's graph: two slow waves and some jitter, the same on every run.
std::vector<qreal> SampleTraffic(int count, qreal level, qreal swing, qreal phase, quint32 seed) {
    std::vector<qreal> values;
    quint32 state = seed;
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const qreal jitter = qreal((state >> 8) % 1000) / 1000 - 0.5;
        const qreal wave = 0.6 * std::sin(i * 0.42 + phase) + 0.4 * std::sin(i * 0.13 + 2 * phase);
        values.push_back(std::clamp(level + swing * wave + 0.2 * jitter, 0.04, 0.96));
    }
    return values;
}

QPainterPath TrafficCurve(const QRectF& area, const std::vector<qreal>& values) {
    QPainterPath curve;
    const qreal step = area.width() / qreal(values.size() - 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const QPointF point(area.left() + qreal(i) * step, area.bottom() - values[i] * area.height());
        if (i == 0)
            curve.moveTo(point);
        else
            curve.lineTo(point);
    }
    return curve;
}

void FillUnder(QPainter& painter, const QRectF& area, const QPainterPath& curve, const QColor& color) {
    QPainterPath body = curve;
    body.lineTo(area.bottomRight());
    body.lineTo(area.bottomLeft());
    body.closeSubpath();
    QColor top = color;
    top.setAlpha(110);
    QColor bottom = color;
    bottom.setAlpha(10);
    painter.fillPath(body, VerticalGradient(area.top(), area.bottom(), top, bottom));
}

QFont FittedFont(const QString& text, int largest, bool bold, qreal width) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(bold);
    for (int px = largest; px > 6; --px) {
        font.setPixelSize(px);
        if (QFontMetricsF(font).horizontalAdvance(text) <= width)
            break;
    }
    return font;
}

void DrawShadowedText(QPainter& painter, const QRectF& box, const QString& text, const QColor& color) {
    painter.setPen(QColor(0, 34, 0, 170));
    painter.drawText(box.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.setPen(color);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
}

// A small arrow like the icon's, for the graph's legend.
void DrawLegendArrow(QPainter& painter, QPointF tail, qreal length, bool down, const QColor& color) {
    const qreal dir = down ? 1 : -1;
    const Arrow arrow{.cx = tail.x(),
                      .shaftHalf = 1,
                      .headHalf = 3,
                      .tail = tail.y(),
                      .headBase = tail.y() + dir * (length - 3),
                      .tip = tail.y() + dir * length};
    painter.fillPath(ArrowPath(arrow, false), color);
}

QImage RenderAbout() {
    QImage image(203, 156, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient ground(0, 0, image.width(), image.height());
    ground.setColorAt(0, QColor(128, 128, 0));
    ground.setColorAt(0.6, QColor(0, 112, 0));
    ground.setColorAt(1, QColor(0, 64, 0));
    painter.fillRect(image.rect(), ground);

    painter.save();
    painter.translate(9, 8);
    painter.scale(54 / 256.0, 54 / 256.0);
    PaintIcon(painter, FullLayout());
    painter.restore();

    const QString name = QStringLiteral("Tarvimo");
    const QRectF titleBox(70, 8, 126, 36);
    painter.setFont(FittedFont(name, 34, true, titleBox.width()));
    DrawShadowedText(painter, titleBox, name, QColor(255, 255, 236));

    const QString tagline = QStringLiteral("network traffic monitor");
    const QRectF taglineBox(71, 44, 126, 16);
    painter.setFont(FittedFont(tagline, 11, false, taglineBox.width()));
    DrawShadowedText(painter, taglineBox, tagline, QColor(232, 240, 170));

    const QRectF screen(8.5, 70.5, 186, 77);
    QPainterPath screenPath;
    screenPath.addRoundedRect(screen, 6, 6);
    painter.fillPath(screenPath,
                     VerticalGradient(screen.top(), screen.bottom(), QColor(0, 40, 0), QColor(0, 20, 0)));
    painter.save();
    painter.setClipPath(screenPath);
    painter.setPen(QPen(QColor(90, 170, 60, 60), 1));
    for (qreal x = screen.left() + 15.5; x < screen.right(); x += 15.5)
        painter.drawLine(QPointF(std::round(x) + 0.5, screen.top()),
                         QPointF(std::round(x) + 0.5, screen.bottom()));
    for (qreal y = screen.top() + 15; y < screen.bottom(); y += 15)
        painter.drawLine(QPointF(screen.left(), y), QPointF(screen.right(), y));

    const QRectF plot = screen.adjusted(0, 16, 0, 0);
    const QPainterPath in = TrafficCurve(plot, SampleTraffic(38, 0.58, 0.3, 0.2, 42));
    const QPainterPath out = TrafficCurve(plot, SampleTraffic(38, 0.3, 0.18, 1.9, 7));
    FillUnder(painter, plot, in, kInRed);
    FillUnder(painter, plot, out, kOutBlue);
    painter.strokePath(in, QPen(kInRedLight, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.strokePath(out, QPen(kOutBlueLight, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
    painter.setPen(QPen(QColor(0, 30, 0), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(screenPath);

    QFont legend(QStringLiteral("DejaVu Sans"));
    legend.setPixelSize(9);
    legend.setBold(true);
    painter.setFont(legend);
    DrawLegendArrow(painter, {16, 76}, 9, true, kInRedLight);
    painter.setPen(kInRedLight);
    painter.drawText(QRectF(21, 74, 30, 12), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("IN"));
    DrawLegendArrow(painter, {42, 85}, 9, false, kOutBlueLight);
    painter.setPen(kOutBlueLight);
    painter.drawText(QRectF(47, 74, 30, 12), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("OUT"));

    // A thin dark frame keeps the picture's edge clean on the light page behind it.
    painter.setPen(QPen(QColor(0, 40, 0), 1));
    painter.drawRect(QRectF(0.5, 0.5, image.width() - 1, image.height() - 1));
    return image;
}

bool EnsureParent(const QString& path) {
    const QString dir = QFileInfo(path).absolutePath();
    if (QDir().mkpath(dir))
        return true;
    std::fprintf(stderr, "tarvimo_artwork: cannot create %s\n", qPrintable(dir));
    return false;
}

bool SaveImage(const QImage& image, const QString& path, const char* format, int quality = -1) {
    if (!EnsureParent(path))
        return false;
    if (image.save(path, format, quality))
        return true;
    std::fprintf(stderr, "tarvimo_artwork: cannot write %s\n", qPrintable(path));
    return false;
}

bool SaveText(const QString& text, const QString& path) {
    if (!EnsureParent(path))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        std::fprintf(stderr, "tarvimo_artwork: cannot open %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "tarvimo_artwork: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Text needs a GUI application. The offscreen platform needs no display and keeps a desktop's font
    // settings out of the pictures.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tarvimo_artwork OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(args.at(1));

    const QString family = QStringLiteral("DejaVu Sans");
    if (QFontInfo(QFont(family)).family() != family) {
        std::fprintf(stderr,
                     "tarvimo_artwork: the About picture needs the DejaVu Sans font (fonts-dejavu-core)\n");
        return 1;
    }

    bool ok = SaveImage(RenderAbout(), out.filePath(QStringLiteral("ui/resources/about.jpg")), "JPG", 90);
    ok = SaveImage(RenderIcon(32), out.filePath(QStringLiteral("ui/resources/tarvimo-32.png")), "PNG") && ok;
    const QString icons = QStringLiteral("data/icons/hicolor/");
    const QString name = QStringLiteral("/apps/io.github.tarvimo.Tarvimo");
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        const QString dir = QString::number(size) + QLatin1Char('x') + QString::number(size);
        ok = SaveImage(RenderIcon(size), out.filePath(icons + dir + name + QStringLiteral(".png")), "PNG") &&
             ok;
    }
    ok = SaveText(IconSvg(FullLayout()),
                  out.filePath(icons + QStringLiteral("scalable") + name + QStringLiteral(".svg"))) &&
         ok;
    return ok ? 0 : 1;
}
