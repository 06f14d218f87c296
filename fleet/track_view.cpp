#include "track_view.h"

#include "chart_style.h"
#include "engineering.h"
#include "geo.h"
#include "map_geometry.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace fleet {

TrackGeometry trackGeometry(const QList<history::Surfacing> &surfacings)
{
    TrackGeometry g;
    QList<double> longitudes;
    for (qsizetype c = 0; c < surfacings.size(); ++c) {
        const history::Fix *first = surfacings[c].firstGoodFix();
        for (const history::Fix &fix : surfacings[c].fixes) {
            if (!std::isfinite(fix.latitude) || !std::isfinite(fix.longitude))
                continue;
            g.points.append({{fix.longitude, fix.latitude}, fix.time, fix.locationClass, int(c), &fix == first, fix.failedQc()});
            longitudes.append(fix.longitude);
        }
    }
    const bool anyGood = std::any_of(g.points.cbegin(), g.points.cend(), [](const TrackPoint &p) { return !p.bad; });
    // The track is made continuous over its good fixes alone: a stray fix
    // half a world away, taken as a link, would break it in two at the
    // antimeridian. A bad fix is drawn within half a turn of the good fix
    // before it (the first good fix, for those that come before any).
    QList<double> unwrapped;
    if (anyGood) {
        QList<double> good;
        for (qsizetype i = 0; i < g.points.size(); ++i)
            if (!g.points[i].bad)
                good.append(longitudes[i]);
        good = history::geo::unwrapLongitudes(good);
        double last = good.first();
        qsizetype k = 0;
        for (qsizetype i = 0; i < g.points.size(); ++i) {
            const double lon = longitudes[i];
            unwrapped.append(g.points[i].bad ? lon - 360.0 * std::round((lon - last) / 360.0) : (last = good[k++]));
        }
    } else {
        unwrapped = history::geo::unwrapLongitudes(longitudes);
    }
    double west = 0, east = 0, south = 0, north = 0;
    bool bounded = false;
    for (qsizetype i = 0; i < g.points.size(); ++i) {
        TrackPoint &p = g.points[i];
        p.position.setX(unwrapped[i]);
        if (p.firstFix)
            g.firstFixLine.append(p.position);
        if (!p.bad && p.time.isValid()) {
            if (!g.firstTime.isValid() || p.time < g.firstTime)
                g.firstTime = p.time;
            if (!g.lastTime.isValid() || p.time > g.lastTime)
                g.lastTime = p.time;
        }
        if (p.bad && anyGood)
            continue;
        const double x = p.position.x(), y = p.position.y();
        west = bounded ? std::min(west, x) : x;
        east = bounded ? std::max(east, x) : x;
        south = bounded ? std::min(south, y) : y;
        north = bounded ? std::max(north, y) : y;
        bounded = true;
    }
    if (bounded)
        g.bounds = QRectF(QPointF(west, south), QPointF(east, north));
    return g;
}

TrackView::TrackView(QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true);
    setMinimumSize(240, 180);
    setAutoFillBackground(false);
}

void TrackView::setSurfacings(const QList<history::Surfacing> &surfacings, bool sameFloat)
{
    const TrackGeometry before = std::exchange(geometry_, trackGeometry(surfacings));
    surfacings_ = surfacings;
    selected_.clear();
    if (!sameFloat || fitted_ || before.points.isEmpty() || geometry_.points.isEmpty()) {
        fitTrack();
        return;
    }
    // A new fix may move the whole track by a turn, to keep it centred:
    // the view moves with it, as a fix that was there before tells.
    const TrackPoint &known = before.points.first();
    QPointF now = geometry_.points.first().position;
    for (const TrackPoint &p : std::as_const(geometry_.points))
        if (p.time == known.time && p.position.y() == known.position.y()
            && std::abs(normalizedLongitude(p.position.x() - known.position.x())) < 1e-6) {
            now = p.position;
            break;
        }
    centre_.rx() += 360.0 * std::round((now.x() - known.position.x()) / 360.0);
    update();
}

void TrackView::setSelectedCycles(const QList<int> &cycles)
{
    selected_ = QSet<int>(cycles.begin(), cycles.end());
    update();
}

QString TrackView::pointLabel(int point) const
{
    if (point < 0 || point >= geometry_.points.size())
        return {};
    const TrackPoint &p = geometry_.points[point];
    const QString cycle = cycleName(surfacings_, p.cycle);
    return QStringLiteral("Class %1\n%2 UTC\n%3\n%4, %5%6")
        .arg(p.locationClass.isEmpty() ? QStringLiteral("?") : p.locationClass,
             p.time.isValid() ? p.time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("Time unknown"),
             cycle, QString::number(p.position.y(), 'f', 3), QString::number(normalizedLongitude(p.position.x()), 'f', 3),
             p.bad ? QStringLiteral("\nFlagged bad (date or speed): see the cycle's warnings") : QString());
}

void TrackView::fitTrack()
{
    // Fixes in one place or along one parallel still show where they are.
    QRectF area = geometry_.bounds;
    if (geometry_.points.isEmpty())
        area = QRectF(-180, -80, 360, 160);
    const QPointF centre = area.center();
    const double minSpan = 2.0;
    const double w = std::max(area.width(), minSpan) * 1.3, h = std::max(area.height(), minSpan) * 1.3;
    aspect_ = std::max(0.2, std::cos(std::clamp(centre.y(), -80.0, 80.0) * M_PI / 180.0));
    centre_ = centre;
    const double sx = width() / (w * aspect_), sy = height() / h;
    scale_ = std::max(1e-3, std::min(sx, sy));
    // A track near a pole, wide in longitude, leaves room above or below
    // it: the map shows the latitudes towards the equator, not past the
    // pole, save a strip over the track where the time key stands clear of it.
    const double half = height() / (2.0 * scale_), strip = 48.0 / scale_;
    const double south = std::min(-90.0, area.top() - strip), north = std::max(90.0, area.bottom() + strip);
    if (north - south > 2 * half)
        centre_.setY(std::clamp(centre_.y(), south + half, north - half));
    fitted_ = true;
    update();
}

QRectF TrackView::visibleArea() const
{
    const QPointF a = toDegrees(QPointF(0, 0)), b = toDegrees(QPointF(width(), height()));
    return QRectF(QPointF(a.x(), b.y()), QPointF(b.x(), a.y()));
}

QPointF TrackView::toScreen(QPointF d) const
{
    return {width() / 2.0 + (d.x() - centre_.x()) * scale_ * aspect_, height() / 2.0 - (d.y() - centre_.y()) * scale_};
}

QPointF TrackView::toDegrees(QPointF s) const
{
    return {centre_.x() + (s.x() - width() / 2.0) / (scale_ * aspect_), centre_.y() - (s.y() - height() / 2.0) / scale_};
}

void TrackView::zoom(double factor, QPointF about)
{
    const QPointF fixed = toDegrees(about);
    scale_ = std::clamp(scale_ * factor, 0.5, 20000.0);
    // Keep the degree under the pointer where it is.
    const QPointF moved = toDegrees(about);
    centre_ += fixed - moved;
    centre_.setY(std::clamp(centre_.y(), -90.0, 90.0));
    fitted_ = false;
    update();
}

int TrackView::pointNear(QPointF screen) const
{
    int best = -1;
    double bestDistance = 8.0 * 8.0;
    for (qsizetype i = 0; i < geometry_.points.size(); ++i) {
        const QPointF d = toScreen(geometry_.points[i].position) - screen;
        const double distance = QPointF::dotProduct(d, d);
        if (distance <= bestDistance) {
            bestDistance = distance;
            best = int(i);
        }
    }
    return best;
}

void TrackView::paintLand(QPainter &painter, const QRectF &area) const
{
    const QColor base = palette().color(QPalette::Base), text = palette().color(QPalette::Text);
    QPainterPath land;
    land.setFillRule(Qt::OddEvenFill);
    for (const QPolygonF &ring : landRings())
        land.addPolygon(ring);
    painter.save();
    QPen coast(mix(base, text, 0.45), 0);
    coast.setCosmetic(true);
    painter.setPen(coast);
    painter.setBrush(mix(base, text, 0.13));
    // The rings start between -180 and 180 and some run on past 180:
    // repeat them for every turn the view shows, and the one west of it.
    for (int turn = int(std::floor((area.left() + 180) / 360)) - 1; turn <= int(std::floor((area.right() + 180) / 360)); ++turn) {
        QTransform t;
        t.translate(width() / 2.0, height() / 2.0);
        t.scale(scale_ * aspect_, -scale_);
        t.translate(-centre_.x() + 360.0 * turn, -centre_.y());
        painter.setTransform(t);
        painter.drawPath(land);
    }
    painter.restore();
}

void TrackView::paintGraticule(QPainter &painter, const QRectF &area) const
{
    const QColor base = palette().color(QPalette::Base), text = palette().color(QPalette::Text);
    painter.save();
    painter.setPen(QPen(mix(base, text, 0.25), 1, Qt::DotLine));
    QFont font = painter.font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const double lonStep = graticuleStep(area.width()), latStep = graticuleStep(area.height());
    QList<std::pair<double, QString>> lonLabels, latLabels;
    for (double lon = std::ceil(area.left() / lonStep) * lonStep; lon <= area.right(); lon += lonStep) {
        const double x = toScreen({lon, 0}).x();
        painter.drawLine(QPointF(x, 0), QPointF(x, height()));
        lonLabels.append({x, longitudeLabel(lon)});
    }
    for (double lat = std::ceil(std::max(area.top(), -90.0) / latStep) * latStep; lat <= std::min(area.bottom(), 90.0); lat += latStep) {
        const double y = toScreen({0, lat}).y();
        painter.drawLine(QPointF(0, y), QPointF(width(), y));
        latLabels.append({y, latitudeLabel(lat)});
    }
    painter.setPen(text);
    const QColor halo = mix(base, palette().color(QPalette::Window), 0.5);
    for (const auto &[x, label] : lonLabels) {
        const QRectF box(x + 3, height() - metrics.height() - 3, metrics.horizontalAdvance(label) + 4, metrics.height());
        if (box.right() > width())
            continue;
        painter.fillRect(box, halo);
        painter.drawText(box, Qt::AlignCenter, label);
    }
    for (const auto &[y, label] : latLabels) {
        const QRectF box(3, y - metrics.height() - 1, metrics.horizontalAdvance(label) + 4, metrics.height());
        painter.fillRect(box, halo);
        painter.drawText(box, Qt::AlignCenter, label);
    }
    painter.restore();
}

void TrackView::paintTrack(QPainter &painter) const
{
    const QPalette &pal = palette();
    const QList<TrackPoint> &points = geometry_.points;
    if (points.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPolygonF line;
    for (const QPointF &p : geometry_.firstFixLine)
        line.append(toScreen(p));
    QColor lineColor = pal.color(QPalette::Text);
    lineColor.setAlphaF(0.55f);
    painter.setPen(QPen(lineColor, 1.5));
    painter.drawPolyline(line);

    const qint64 t0 = geometry_.firstTime.toMSecsSinceEpoch(), t1 = geometry_.lastTime.toMSecsSinceEpoch();
    auto colourOf = [&](const TrackPoint &p) {
        return timeColor(t1 > t0 ? double(p.time.toMSecsSinceEpoch() - t0) / double(t1 - t0) : 1.0, pal);
    };
    const QColor outline = mix(pal.color(QPalette::Base), pal.color(QPalette::Text), 0.6);
    // A fix flagged bad is a cross, not a place the float was.
    auto drawBad = [&](const TrackPoint &p, double r, const QColor &colour, double width) {
        const QPointF c = toScreen(p.position);
        painter.setPen(QPen(colour, width));
        painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
        painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
    };
    const QColor badColour = warningColor(pal);
    for (const TrackPoint &p : points) {
        if (selected_.contains(p.cycle))
            continue;
        if (p.bad) {
            drawBad(p, 3.5, badColour, 1.5);
            continue;
        }
        painter.setPen(QPen(outline, 0.5));
        painter.setBrush(colourOf(p));
        painter.drawEllipse(toScreen(p.position), 3.0, 3.0);
    }
    // Selected cycles on top, larger and ringed in the highlight colour.
    for (const TrackPoint &p : points) {
        if (!selected_.contains(p.cycle))
            continue;
        if (p.bad) {
            drawBad(p, 5.5, pal.color(QPalette::Highlight), 2.5);
            continue;
        }
        painter.setPen(QPen(pal.color(QPalette::Highlight), 2.5));
        painter.setBrush(colourOf(p));
        painter.drawEllipse(toScreen(p.position), 5.5, 5.5);
    }
    painter.restore();
}

void TrackView::paintTimeKey(QPainter &painter) const
{
    if (!geometry_.firstTime.isValid())
        return; // no fix is drawn in the colours
    const QPalette &pal = palette();
    const QFontMetrics metrics(painter.font());
    const QString from = geometry_.firstTime.toUTC().toString(QStringLiteral("yyyy-MM-dd"));
    const QString to = geometry_.lastTime.toUTC().toString(QStringLiteral("yyyy-MM-dd"));
    const int barWidth = 120, pad = 6;
    const int w = metrics.horizontalAdvance(from) + metrics.horizontalAdvance(to) + barWidth + 4 * pad;
    const QRect box(width() - w - 8, 8, w, metrics.height() + 2 * pad);
    painter.save();
    QColor back = pal.color(QPalette::Window);
    back.setAlphaF(0.85f);
    painter.fillRect(box, back);
    painter.setPen(pal.color(QPalette::WindowText));
    int x = box.left() + pad;
    painter.drawText(QRect(x, box.top(), metrics.horizontalAdvance(from), box.height()), Qt::AlignVCenter, from);
    x += metrics.horizontalAdvance(from) + pad;
    QLinearGradient gradient(x, 0, x + barWidth, 0);
    for (int i = 0; i <= 4; ++i)
        gradient.setColorAt(i / 4.0, timeColor(i / 4.0, pal));
    painter.fillRect(QRect(x, box.top() + pad + 2, barWidth, metrics.height() - 4), gradient);
    x += barWidth + pad;
    painter.drawText(QRect(x, box.top(), metrics.horizontalAdvance(to), box.height()), Qt::AlignVCenter, to);
    painter.restore();
}

void TrackView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QRectF area = visibleArea();
    paintLand(painter, area);
    paintGraticule(painter, area);
    paintTrack(painter);
    paintTimeKey(painter);
    if (geometry_.points.isEmpty()) {
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(rect(), Qt::AlignCenter, surfacings_.isEmpty() ? QStringLiteral("No float chosen")
                                                                        : QStringLiteral("No position fixes"));
    }
}

void TrackView::resizeEvent(QResizeEvent *)
{
    if (fitted_)
        fitTrack();
}

void TrackView::wheelEvent(QWheelEvent *event)
{
    zoom(std::pow(1.25, event->angleDelta().y() / 120.0), event->position());
    event->accept();
}

void TrackView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        dragged_ = false;
        dragFrom_ = event->position().toPoint();
        dragCentre_ = centre_;
        setCursor(Qt::ClosedHandCursor);
    }
}

void TrackView::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging_) {
        const QPointF d = event->position() - QPointF(dragFrom_);
        if (!dragged_ && d.manhattanLength() < 3)
            return; // a click's jitter is no drag
        dragged_ = true;
        centre_ = dragCentre_ - QPointF(d.x() / (scale_ * aspect_), -d.y() / scale_);
        centre_.setY(std::clamp(centre_.y(), -90.0, 90.0));
        fitted_ = false;
        update();
        return;
    }
    const int point = pointNear(event->position());
    if (point >= 0)
        QToolTip::showText(event->globalPosition().toPoint(), pointLabel(point), this);
    else
        QToolTip::hideText();
}

void TrackView::mouseReleaseEvent(QMouseEvent *event)
{
    const bool clicked = dragging_ && !dragged_;
    dragging_ = false;
    unsetCursor();
    if (!clicked || event->button() != Qt::LeftButton)
        return;
    const int point = pointNear(event->position());
    if (point >= 0)
        emit cycleClicked(geometry_.points[point].cycle, event->modifiers() & Qt::ControlModifier);
}

void TrackView::mouseDoubleClickEvent(QMouseEvent *)
{
    fitTrack();
}

} // namespace fleet
