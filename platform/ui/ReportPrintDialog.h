#pragma once

namespace ruvo::ui {

// Gives the report engine its widgets: its print dialog (printer, copies and a page range,
// no printing to a file, opened on the engine's current printer) and the standard error
// box (ShowException) for a print with no printer installed. Called once where the
// program's window is made, before anything prints.
void InstallReportDialogs();

}  // namespace ruvo::ui
