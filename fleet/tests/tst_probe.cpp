#include "track_view.h"
#include <QTest>
using namespace fleet;
class Probe : public QObject
{
    Q_OBJECT
private slots:
    void badFix()
    {
        QList<history::Surfacing> list;
        const double lons[] = {179.0, 179.5, 0.0, -179.5, -179.0};
        for (int i = 0; i < 5; ++i) {
            history::Surfacing s;
            s.firstMessage = QDateTime(QDate(2020, 1, 1 + i), QTime(0, 0), Qt::UTC);
            history::Fix f;
            f.time = s.firstMessage;
            f.latitude = i == 2 ? 0.0 : -40.0;
            f.longitude = lons[i];
            f.qc = i == 2 ? 4 : 1;
            s.fixes.append(f);
            list.append(s);
        }
        const TrackGeometry g = trackGeometry(list);
        qInfo() << g.bounds << g.firstFixLine;
    }
};
QTEST_MAIN(Probe)
#include "tst_probe.moc"
