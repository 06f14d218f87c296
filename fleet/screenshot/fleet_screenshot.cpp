// Opens the Float History window on a few made-up floats and saves a
// picture of each tab. Run on a display (fleet/screenshot.sh uses Xvfb).
//
// fleet_screenshot OUTDIR [--size WxH] [--dark]

#include "fleet_fixture.h"
#include "fleet_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTabWidget>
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

    auto source = std::make_shared<fleet::MemorySource>();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    fleet::fixture::fillFleet(*source, 12, 60, now);
    fleet::fixture::FloatPlan crossing;
    crossing.argosId = QStringLiteral("18862");
    crossing.floatId = QStringLiteral("3900871");
    crossing.cycles = 40;
    crossing.longitude = 175.3;
    crossing.latitude = -42.0;
    crossing.driftEast = 0.25;
    crossing.driftNorth = -0.04;
    crossing.start = now.addSecs(-crossing.cycleSeconds * 39 - 2 * 86400);
    fleet::fixture::put(*source, crossing);

    fleet::FleetWindow window(source);
    const QStringList size = parser.value(QStringLiteral("size")).split(u'x');
    window.resize(size.size() == 2 ? QSize(size[0].toInt(), size[1].toInt()) : QSize(1180, 720));
    window.move(0, 0);
    QSignalSpy loaded(&window, &fleet::FleetWindow::floatLoaded);
    window.show();
    loaded.wait(5000);
    window.selectFloat(crossing.argosId);
    loaded.wait(5000);
    window.selectCycles({34, 36, 37, 38, 39});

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
