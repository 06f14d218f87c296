#include "profiles_view.h"

#include "chart_style.h"
#include "engineering.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>

namespace fleet {

ProfileLines profileLines(const history::Profile &profile, ProfileVariable variable)
{
    ProfileLines lines;
    QPolygonF segment;
    auto close = [&] {
        if (!segment.isEmpty())
            lines.segments.append(segment);
        segment.clear();
    };
    for (const history::Sample &s : profile.samples) {
        const double value = variable == ProfileVariable::Temperature ? s.temperature : s.salinity;
        const int qc = variable == ProfileVariable::Temperature ? s.temperatureQc : s.salinityQc;
        if (s.gapBefore)
            close();
        if (!std::isfinite(value) || !std::isfinite(s.pressure)) {
            close();
            continue;
        }
        segment.append({value, s.pressure});
        if (qc == 3 || qc == 4 || s.pressureQc == 3 || s.pressureQc == 4)
            lines.flagged.append({value, s.pressure});
    }
    close();
    return lines;
}

ProfilesView::ProfilesView(QWidget *parent) : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    note_ = new QLabel(this);
    note_->setContentsMargins(6, 4, 6, 0);
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::RichText);
    outer->addWidget(note_);
    charts_ = new QWidget(this);
    auto *row = new QHBoxLayout(charts_);
    row->setContentsMargins(4, 4, 4, 4);
    temperature_ = new QChartView(new QChart, charts_);
    salinity_ = new QChartView(new QChart, charts_);
    for (QChartView *view : {temperature_, salinity_}) {
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumSize(240, 240);
        row->addWidget(view);
    }
    outer->addWidget(charts_, 1);
    rebuild();
}

QString ProfilesView::note() const
{
    return note_->text();
}

QChartView *ProfilesView::chart(ProfileVariable variable) const
{
    return variable == ProfileVariable::Temperature ? temperature_ : salinity_;
}

void ProfilesView::setSurfacings(const QList<history::Surfacing> &surfacings)
{
    surfacings_ = surfacings;
    shown_.clear();
    selectedCount_ = 0;
    rebuild();
}

void ProfilesView::setSelectedCycles(const QList<int> &cycles)
{
    QList<int> sorted = cycles;
    std::sort(sorted.begin(), sorted.end());
    sorted.removeIf([&](int c) { return c < 0 || c >= surfacings_.size(); });
    selectedCount_ = int(sorted.size());
    shown_ = sorted.mid(std::max<qsizetype>(0, sorted.size() - maxCycles));
    rebuild();
}

void ProfilesView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        rebuild();
}

int ProfilesView::valueTicks() const
{
    // A label such as "34.50" takes some 40 pixels, and wants as much again
    // between it and the next.
    return std::clamp(temperature_->width() / 65, 3, 8);
}

void ProfilesView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (valueTicks() != valueTicks_)
        rebuild();
}

void ProfilesView::rebuild()
{
    valueTicks_ = valueTicks();
    const QPalette &pal = palette();
    if (surfacings_.isEmpty()) {
        note_->setText(QStringLiteral("No float chosen."));
    } else if (shown_.isEmpty()) {
        note_->setText(QStringLiteral("Select cycles in the Cycles tab to see their profiles."));
    } else {
        auto sampled = [&](int cycle) {
            const QList<history::Profile> &profiles = surfacings_[cycle].profiles;
            return std::any_of(profiles.begin(), profiles.end(), [](const history::Profile &p) { return !p.samples.isEmpty(); });
        };
        QStringList empty;
        for (int cycle : shown_)
            if (!sampled(cycle))
                empty << cycleName(surfacings_, cycle).toHtmlEscaped();
        QString legend;
        if (empty.size() == shown_.size()) {
            legend = shown_.size() == 1 ? QStringLiteral("%1 has no profile samples.").arg(empty.first())
                                        : QStringLiteral("None of the selected cycles has profile samples.");
        } else {
            if (selectedCount_ > int(shown_.size()))
                legend = QStringLiteral("The latest %1 of the %2 selected cycles: ").arg(shown_.size()).arg(selectedCount_);
            auto entry = [](const QColor &colour, const QString &name) {
                return QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;%2 &nbsp; ").arg(colour.name(), name.toHtmlEscaped());
            };
            for (qsizetype k = 0; k < shown_.size(); ++k)
                if (sampled(shown_[k]))
                    legend += entry(seriesColor(int(k), pal), cycleName(surfacings_, shown_[k]));
            legend += entry(warningColor(pal), QStringLiteral("QC flag 3 or 4"));
            if (!empty.isEmpty())
                legend += QStringLiteral("No samples in %1.").arg(empty.join(QStringLiteral(", ")));
        }
        note_->setText(legend);
    }
    for (ProfileVariable variable : {ProfileVariable::Temperature, ProfileVariable::Salinity}) {
        auto *chart = new QChart;
        const bool isT = variable == ProfileVariable::Temperature;
        chart->setTitle(isT ? QStringLiteral("Temperature") : QStringLiteral("Salinity"));
        // One legend for both, above them, where it has the room to wrap.
        chart->legend()->setVisible(false);
        auto *xAxis = new QValueAxis;
        xAxis->setTitleText(isT ? QStringLiteral("Temperature (\u00B0C)") : QStringLiteral("Salinity (PSU)"));
        auto *yAxis = new QValueAxis;
        yAxis->setTitleText(QStringLiteral("Pressure (dbar)"));
        yAxis->setReverse(true);
        chart->addAxis(xAxis, Qt::AlignBottom);
        chart->addAxis(yAxis, Qt::AlignLeft);

        double xMin = 0, xMax = 1, yMin = 0, yMax = 10;
        bool any = false;
        auto *flagged = new QScatterSeries;
        flagged->setName(QStringLiteral("QC flag 3 or 4"));
        flagged->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
        flagged->setMarkerSize(7);
        flagged->setColor(warningColor(pal));
        flagged->setBorderColor(warningColor(pal));
        for (qsizetype k = 0; k < shown_.size(); ++k) {
            const int cycle = shown_[k];
            const history::Surfacing &s = surfacings_[cycle];
            const QColor colour = seriesColor(int(k), pal);
            bool named = false;
            for (const history::Profile &profile : s.profiles) {
                const ProfileLines lines = profileLines(profile, variable);
                for (const QPolygonF &segment : lines.segments) {
                    auto *series = new QLineSeries;
                    const QString name = cycleName(surfacings_, cycle);
                    series->setName(profile.kind == u"ascent" || profile.kind.isEmpty() ? name : name + u' ' + profile.kind);
                    series->append(segment.toList());
                    series->setPen(QPen(colour, profile.kind == u"ascent" || profile.kind.isEmpty() ? 1.6 : 1.0,
                                        profile.kind == u"ascent" || profile.kind.isEmpty() ? Qt::SolidLine : Qt::DotLine));
                    series->setPointsVisible(segment.size() < 60);
                    chart->addSeries(series);
                    series->attachAxis(xAxis);
                    series->attachAxis(yAxis);
                    // A broken line is one cycle in the legend.
                    for (QLegendMarker *marker : chart->legend()->markers(series))
                        marker->setVisible(!named);
                    named = true;
                    for (const QPointF &p : segment) {
                        xMin = any ? std::min(xMin, p.x()) : p.x();
                        xMax = any ? std::max(xMax, p.x()) : p.x();
                        yMin = any ? std::min(yMin, p.y()) : p.y();
                        yMax = any ? std::max(yMax, p.y()) : p.y();
                        any = true;
                    }
                }
                for (const QPointF &p : lines.flagged)
                    flagged->append(p);
            }
        }
        chart->addSeries(flagged);
        flagged->attachAxis(xAxis);
        flagged->attachAxis(yAxis);
        for (QLegendMarker *marker : chart->legend()->markers(flagged))
            marker->setVisible(flagged->count() > 0);
        if (xMax == xMin)
            xMin -= 0.5, xMax += 0.5;
        const double pad = (xMax - xMin) * 0.05;
        xAxis->setRange(xMin - pad, xMax + pad);
        // Pressure from the surface down to a round depth below the deepest sample.
        double step = 1000;
        for (double s : {10.0, 20.0, 25.0, 50.0, 100.0, 200.0, 250.0, 500.0, 1000.0})
            if (yMax / s <= 10) {
                step = s;
                break;
            }
        const double bottom = std::max(step, std::ceil(yMax * 1.01 / step) * step);
        // A sample above the surface (a pressure sensor reading below zero,
        // which the surface offset tells of) is shown too, just under the
        // top; the ticks stay on round depths from the surface.
        const double top = yMin < 0 ? yMin - 0.02 * (bottom - yMin) : 0.0;
        yAxis->setRange(top, bottom);
        yAxis->setTickType(QValueAxis::TicksDynamic);
        yAxis->setTickAnchor(0);
        yAxis->setTickInterval(step);
        yAxis->setLabelFormat(QStringLiteral("%.0f"));
        xAxis->setTickCount(valueTicks_);
        xAxis->applyNiceNumbers();
        styleChart(chart, pal);
        QChartView *view = chart == nullptr ? nullptr : (isT ? temperature_ : salinity_);
        QChart *old = view->chart();
        view->setChart(chart);
        delete old;
    }
}

} // namespace fleet
