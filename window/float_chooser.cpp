#include "float_chooser.h"

#include <QActionGroup>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>

FloatChooser::FloatChooser(QMenu *menu, QList<QPlainTextEdit *> panels, QLineEdit *argosId, QObject *parent)
    : QObject(parent), menu_(menu), group_(new QActionGroup(this)), argosId_(argosId)
{
    group_->setExclusive(true);
    menu_->setEnabled(false);
    for (QPlainTextEdit *panel : panels)
        connect(panel, &QPlainTextEdit::cursorPositionChanged, this, [this, panel] { cursorMoved(panel); });
}

void FloatChooser::setFloats(const QString &floatStatus)
{
    floats_ = decodedFloats(floatStatus);
    menu_->clear();
    for (QAction *action : group_->actions())
        group_->removeAction(action);
    for (const DecodedFloat &decoded : std::as_const(floats_)) {
        QAction *action = menu_->addAction(floatName(decoded).replace(u'&', QStringLiteral("&&")));
        action->setCheckable(true);
        action->setData(decoded.argosId);
        group_->addAction(action);
        connect(action, &QAction::triggered, this, [this, id = decoded.argosId] { choose(id); });
    }
    menu_->setEnabled(!floats_.isEmpty());
    current_.clear();
    if (!floats_.isEmpty()) {
        // As the Argos ID box has always held: the run's last float.
        current_ = floats_.last().argosId;
        group_->actions().last()->setChecked(true);
    }
}

void FloatChooser::runCompleted(const QString &floatStatus)
{
    setFloats(floatStatus);
    runFoundNoFloat_ = floats_.isEmpty();
    if (!current_.isEmpty())
        argosId_->setText(current_);
}

void FloatChooser::showFloats(const QString &floatStatus)
{
    setFloats(floatStatus);
    runFoundNoFloat_ = false;
    if (!current_.isEmpty())
        argosId_->setText(current_);
}

void FloatChooser::choose(const QString &argosId)
{
    const auto found = std::find_if(floats_.cbegin(), floats_.cend(),
                                    [&](const DecodedFloat &decoded) { return decoded.argosId == argosId; });
    if (found == floats_.cend())
        return;
    const QList<QAction *> actions = group_->actions();
    actions[found - floats_.cbegin()]->setChecked(true);
    const bool changed = current_ != argosId;
    current_ = argosId;
    argosId_->setText(argosId);
    if (changed)
        emit chosen(argosId, floatDescription(*found));
}

void FloatChooser::cursorMoved(QPlainTextEdit *panel)
{
    // Only the operator's own moves choose: a run filling the panels moves
    // their cursors too.
    if (!panel->hasFocus() || floats_.isEmpty())
        return;
    // Up from the cursor's line to the float's first line.
    for (QTextBlock block = panel->textCursor().block(); block.isValid(); block = block.previous()) {
        if (const auto id = argosIdOfLine(block.text())) {
            choose(*id);
            return;
        }
    }
}
