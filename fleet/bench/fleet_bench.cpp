// Times what the Float History window reads and computes for a fleet of
// 100 floats of 300 cycles: the fleet table, one float's history, its
// track, trends and cycles table. Prints figures; asserts nothing.

#include "cycles_model.h"
#include "engineering.h"
#include "fleet_fixture.h"
#include "fleet_model.h"
#include "track_view.h"

#include <QCoreApplication>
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
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int floats = 100, cycles = 300;
    MemorySource source;
    fixture::fillFleet(source, floats, cycles, QDateTime::currentDateTimeUtc());
    const QString id = source.floats().first().argosId;
    QList<history::Surfacing> history;

    out << "Float History on " << floats << " floats x " << cycles << " cycles (memory source), best of 5, ms\n";
    out << QStringLiteral("  fleet table read (floats and cycle times)  %1\n").arg(bestMs([&] { QString e; loadFleet(source, &e); }), 8, 'f', 2);
    out << QStringLiteral("  one float's surfacings                     %1\n").arg(bestMs([&] { history = source.surfacings(id); }), 8, 'f', 2);
    out << QStringLiteral("  track geometry                             %1\n").arg(bestMs([&] { trackGeometry(history); }), 8, 'f', 2);
    const QList<WarningLimit> limits = warningLimits();
    out << QStringLiteral("  trend series and limits                    %1\n").arg(bestMs([&] { trendPlots(history, TrendAxis::Cycle, limits); }), 8, 'f', 2);
    CyclesModel model;
    out << QStringLiteral("  cycles table filled                        %1\n").arg(bestMs([&] { model.setSurfacings(history); }), 8, 'f', 2);
    out << "The window runs the reads on worker threads; the rest runs on its own thread.\n";
    return 0;
}
