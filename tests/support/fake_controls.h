#pragma once

#include "decoder_run.h"

#include <QList>
#include <QMap>

// The window's controls, as plain values.
struct FakeControls : DecoderRunControls
{
    FloatType selected = FloatType::ApexV1;
    QString input;
    QMap<OutputBox, QString> boxes;
    bool startEnabled = true;
    bool svgEnabled = true;
    QList<bool> startStates; // every change of GO!'s state, in order

    bool isSelected(FloatType type) const override { return type == selected; }
    QString inputText() const override { return input; }
    void setText(OutputBox box, const QString &text) override { boxes[box] = text; }
    void setStartEnabled(bool enabled) override
    {
        startEnabled = enabled;
        startStates << enabled;
    }
    void setSvgEnabled(bool enabled) override { svgEnabled = enabled; }
};
