// Opens the Float History window on a scratch history store, filled from
// the fixture listings by the bundled decoders (or on made-up floats), and
// saves a picture of each tab. Run on a display (fleet/screenshot.sh uses Xvfb).
//
// fleet_screenshot OUTDIR [--size WxH] [--dark] [--made-up] [--float ID]

#include "fleet_fixture.h"
#include "fleet_listings.h"
#include "fleet_window.h"
#include "store_source.h"

#include <QApplication>
#include <QHash>
#include <QCommandLineParser>
#include <QDir>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

namespace {

QPalette darkPalette()
{
    QPalette p;
    const QColor window(45, 47, 51), base(30, 31, 34), text(225, 225, 225), disabled(128, 128, 128);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(38, 40, 44));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, QColor(61, 142, 224));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return p;
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TolvaneScreenshot"));
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("outdir"), QStringLiteral("Where the pictures go."));
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH")});
    parser.addOption({QStringLiteral("dark"), QStringLiteral("A dark palette (Fusion style).")});
    parser.addOption({QStringLiteral("made-up"), QStringLiteral("Floats made up in code, not decoded from listings.")});
    parser.addOption({QStringLiteral("float"), QStringLiteral("The float shown (default: 18862)."), QStringLiteral("ID")});
    parser.addHelpOption();
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);
    const QDir out(parser.positionalArguments().first());
    QDir().mkpath(out.path());
    if (parser.isSet(QStringLiteral("dark"))) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(darkPalette());
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    QString chosen = QStringLiteral("18862");
    QHash<QString, int> cycleCount{{chosen, 40}};
    std::shared_ptr<fleet::FleetSource> source;
    QTemporaryDir scratch;
    if (parser.isSet(QStringLiteral("made-up"))) {
        auto memory = std::make_shared<fleet::MemorySource>();
        fleet::fixture::fillFleet(*memory, 12, 60, now);
        fleet::fixture::FloatPlan crossing;
        crossing.argosId = chosen;
        crossing.floatId = QStringLiteral("3900871");
        crossing.cycles = 40;
        crossing.longitude = 175.3;
        crossing.latitude = -42.0;
        crossing.driftEast = 0.25;
        crossing.driftNorth = -0.04;
        crossing.start = now.addSecs(-crossing.cycleSeconds * 39 - 2 * 86400);
        fleet::fixture::put(*memory, crossing);
        source = memory;
    } else {
        // Floats of each type, one across the antimeridian, one silent for long.
        namespace L = fleet::listings;
        const QString store = scratch.filePath(QStringLiteral("history.sqlite"));
        const QDate today = now.date();
        struct Plan { const char *fixture, *id, *type; QList<L::Cycle> cycles; };
        const QList<Plan> plans = {
            {"apex_v1_ten_passes.txt", "18862", "APEX V1", L::cycles(40, 10, today.addDays(-2), -42.0, 175.3, -0.04, 0.25)},
            {"apex_v1_ten_passes.txt", "40012", "APEX V1", L::cycles(25, 10, today.addDays(-4), -55.0, 60.0, 0.05, 0.3)},
            {"apex_v2_three_floats_typical.txt", "40044", "APEX V2", L::cycles(20, 10, today.addDays(-3), -20.0, 100.0, 0.08, -0.1)},
            {"provor_ten_passes.txt", "60005", "PROVOR SBE STANDARD", L::cycles(30, 5, today.addDays(-1), 12.0, -35.0, 0.1, -0.2)},
            {"provor_ten_passes.txt", "60077", "PROVOR SBE STANDARD", L::cycles(12, 5, today.addDays(-40), 35.5, 15.0, 0.05, 0.1)},
        };
        for (const Plan &p : plans) {
            cycleCount[QLatin1String(p.id)] = int(p.cycles.size());
            const QString error = L::import(store, L::listing(QLatin1String(p.fixture), QLatin1String(p.id), p.cycles), QLatin1String(p.type));
            if (!error.isEmpty())
                return qCritical("%s: %s", p.id, qPrintable(error)), 1;
        }
        source = std::make_shared<fleet::StoreSource>(store);
    }

    if (parser.isSet(QStringLiteral("float")))
        chosen = parser.value(QStringLiteral("float"));
    fleet::FleetWindow window(source);
    const QStringList size = parser.value(QStringLiteral("size")).split(u'x');
    window.resize(size.size() == 2 ? QSize(size[0].toInt(), size[1].toInt()) : QSize(1180, 720));
    window.move(0, 0);
    QSignalSpy loaded(&window, &fleet::FleetWindow::floatLoaded);
    window.show();
    loaded.wait(5000);
    window.selectFloat(chosen);
    loaded.wait(5000);
    // The last cycles but one before them, as an operator picks a few to compare.
    const int n = cycleCount.value(chosen, 40);
    window.selectCycles({n - 6, n - 4, n - 3, n - 2, n - 1});

    const QStringList names{QStringLiteral("cycles"), QStringLiteral("track"), QStringLiteral("trends"), QStringLiteral("profiles")};
    for (int tab = 0; tab < names.size(); ++tab) {
        window.tabs()->setCurrentIndex(tab);
        settle(400);
        const QPixmap picture = window.screen()->grabWindow(0, window.x(), window.y(), window.frameGeometry().width(),
                                                            window.frameGeometry().height());
        const QString path = out.filePath(QStringLiteral("fleet-%1.png").arg(names[tab]));
        if (!picture.save(path))
            return qCritical("could not write %s", qPrintable(path)), 1;
        qInfo("Saved %s", qPrintable(path));
    }
    return 0;
}
