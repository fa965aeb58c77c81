// Starts the toolkit once for all GUI tests of this binary.
#include "app/tests/AppTestSupport.h"
#include "ui/tests/GuiTestRunner.h"

int main(int argc, char** argv) { return RunGuiTests(argc, argv, InstallRecordingPrompts); }
