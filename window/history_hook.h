#pragma once

class MainForm;
namespace history {
class Recorder;
}

// Each completed run of the window goes to the history store; what the
// store says goes to the status bar beside the run's own status, in full in
// its tooltip.
void recordRunsOf(MainForm &form, history::Recorder &recorder);
