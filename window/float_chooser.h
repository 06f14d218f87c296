#pragma once

#include "float_choice.h"

#include <QObject>

class QActionGroup;
class QLineEdit;
class QMenu;
class QPlainTextEdit;

// Which of the last run's floats Text Data and SVG Graph open: chosen in a
// menu of the run's floats, or by placing the cursor on a float's lines in
// a read-out panel; the last float by default. The Argos ID box holds the
// current float's ID.
class FloatChooser : public QObject
{
    Q_OBJECT
public:
    FloatChooser(QMenu *menu, QList<QPlainTextEdit *> panels, QLineEdit *argosId, QObject *parent = nullptr);

    // After a run that filled the panels: its floats, from the float status
    // panel's text. The last becomes current.
    void runCompleted(const QString &floatStatus);
    // Floats shown without a run of this session (panels restored from an
    // earlier one); no run has yet found no float.
    void showFloats(const QString &floatStatus);

    const QList<DecodedFloat> &floats() const { return floats_; }
    // The current float's Argos ID; "" when the run found none.
    QString current() const { return current_; }
    // The last run completed and decoded no float.
    bool runFoundNoFloat() const { return runFoundNoFloat_; }
    void choose(const QString &argosId);

signals:
    // A float was chosen, with its description for the status bar.
    void chosen(const QString &argosId, const QString &description);

private:
    void setFloats(const QString &floatStatus);
    void cursorMoved(QPlainTextEdit *panel);

    QMenu *menu_;
    QActionGroup *group_;
    QLineEdit *argosId_;
    QList<DecodedFloat> floats_;
    QString current_;
    bool runFoundNoFloat_ = false;
};
