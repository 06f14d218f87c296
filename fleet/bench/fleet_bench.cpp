// Times what the Float History window reads and computes for a fleet of
// 100 floats of 300 cycles: on worker threads the fleet table's reading and
// one float's history; on the window's thread the tables, the track, the
// trend charts and the profiles that follow. Prints figures; asserts nothing.
// Run on the offscreen platform: QT_QPA_PLATFORM=offscreen fleet_bench

#include "cycles_model.h"
#include "engineering.h"
#include "fleet_fixture.h"
#include "fleet_model.h"
#include "store_source.h"
#include "profiles_view.h"
#include "track_view.h"
#include "trends_view.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QElapsedTimer>
#include <QTextStream>

#include <functional>

using namespace fleet;

namespace {
double bestMs(const std::function<void()> &work, int rounds = 5)
{
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const int floats = 100, cycles = 300;
    // A store file (build/history/bench/query_bench FILE makes one of 100 x 300), else floats in memory.
    std::unique_ptr<FleetSource> own;
    if (argc > 1) {
        own = std::make_unique<StoreSource>(QString::fromLocal8Bit(argv[1]));
    } else {
        auto memory = std::make_unique<MemorySource>();
        fixture::fillFleet(*memory, floats, cycles, QDateTime::currentDateTimeUtc());
        own = std::move(memory);
    }
    const FleetSource &source = *own;
    QString error;
    const QList<history::FloatSummary> fleet = source.floats(&error);
    if (fleet.isEmpty())
        return qCritical("no floats: %s", qPrintable(error)), 1;
    const QString id = fleet.first().argosId;
    QList<history::Surfacing> history;

    out << "Float History on " << fleet.size() << " floats x " << source.surfacings(id).size() << " cycles ("
        << (argc > 1 ? "store " + source.location() : QStringLiteral("memory")) << "), best of 5, ms\n";
    QStringList ids;
    for (const history::FloatSummary &f : fleet)
        ids.append(f.argosId);
    out << QStringLiteral("  fleet table: the floats                    %1\n").arg(bestMs([&] { source.floats(); }), 8, 'f', 2);
    out << QStringLiteral("  overdue marks: every float's cycle times   %1\n").arg(bestMs([&] { usualCycles(source, ids); }, argc > 1 ? 2 : 5), 8, 'f', 2);
    out << QStringLiteral("  one float's surfacings                     %1\n").arg(bestMs([&] { history = source.surfacings(id); }), 8, 'f', 2);
    out << QStringLiteral("  track geometry                             %1\n").arg(bestMs([&] { trackGeometry(history); }), 8, 'f', 2);
    const QList<WarningLimit> limits = limitsFor(warningLimits(), QStringLiteral("APEX V1"));
    out << QStringLiteral("  trend series and limits                    %1\n").arg(bestMs([&] { trendPlots(history, TrendAxis::Cycle, limits); }), 8, 'f', 2);
    CyclesModel model;
    out << QStringLiteral("  cycles table filled                        %1\n").arg(bestMs([&] { model.setSurfacings(history); }), 8, 'f', 2);
    out << "On the window's thread:\n";
    FleetModel fleetModel;
    QList<FleetRow> rows;
    for (const history::FloatSummary &f : fleet)
        rows.append({f, std::nullopt});
    out << QStringLiteral("  fleet table filled                         %1\n").arg(bestMs([&] { fleetModel.setRows(rows); }), 8, 'f', 2);
    TrackView track;
    track.resize(1200, 800);
    out << QStringLiteral("  map set and drawn (1200x800)               %1\n").arg(bestMs([&] {
        track.setSurfacings(history);
        QImage image(track.size(), QImage::Format_ARGB32_Premultiplied);
        track.render(&image);
    }), 8, 'f', 2);
    TrendsView trends;
    trends.resize(1200, 800);
    out << QStringLiteral("  trend charts built (%1 charts)              %2\n").arg(trendPlots(history, TrendAxis::Cycle, limits).size())
               .arg(bestMs([&] { trends.setSurfacings(history); }), 8, 'f', 2);
    QList<int> all;
    for (int i = 0; i < history.size(); ++i)
        all.append(i);
    out << QStringLiteral("  selection of every cycle marked            %1\n").arg(bestMs([&] { trends.setSelectedCycles(all); track.setSelectedCycles(all); }), 8, 'f', 2);
    ProfilesView profiles;
    profiles.setSurfacings(history);
    out << QStringLiteral("  profiles of %1 cycles overlaid              %2\n").arg(ProfilesView::maxCycles)
               .arg(bestMs([&] { profiles.setSelectedCycles(all); }), 8, 'f', 2) << '\n';
    return 0;
}
