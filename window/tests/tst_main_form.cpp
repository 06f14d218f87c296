#include "main_form.h"
#include <QtTest>
class TestMainForm : public QObject { Q_OBJECT private slots: void x() {} };
QTEST_MAIN(TestMainForm)
#include "tst_main_form.moc"
