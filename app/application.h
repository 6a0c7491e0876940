// The program entry: the application object and the windows, in their fixed order.
#pragma once

class TForm1;
class TTerminationSignals;

// Creates the about box and then the options dialog (which reads its stored options) for a
// main window that has run its start-up sequence.
void CreateSecondaryForms(TForm1 &AForm1);

// Ends the program through the main window's close sequence (every task stopped and waited
// for, settings written), for a termination signal or the end of the desktop session: menus
// and dialogs open over the window are closed first, so that nothing waits for the user, and
// the event loop then ends with AExitCode. Nothing once the window is closing.
void EndProgram(TForm1 &AForm1, int AExitCode);

// The event loop until the program ends; its exit code. An EndProgram that came before the loop
// ran (while the window was starting up) gives its code at once, with no loop.
int RunMainLoop();

// EndProgram on each of ASignals (with 128 + the signal) and on the session manager's request
// to save before the session ends (with 0); the close sequence alone when the event loop ends
// for any other reason.
void BindProgramEnd(TForm1 &AForm1, TTerminationSignals &ASignals);

// A write of "option.ini" that fails goes to the window's log and to standard error, once while
// it keeps failing.
void BindSettingsReports(TForm1 &AForm1);

// Runs the program until the main window closes; the process exit code. A second start on the
// same settings folder hands its files to the window already open and ends with 0.
int RunApplication(int argc, char *argv[]);
