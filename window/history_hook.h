#pragma once

class MainForm;
namespace history {
class Recorder;
}

// Each completed run of the window goes to the history store; what the
// store says goes to the status bar.
void recordRunsOf(MainForm &form, history::Recorder &recorder);
