// Program entry: sets the process up, then starts the program (StartVarn:
// it ends older instances of the program once it can show its window).
#include "services/heap.h"
#include "ui/pages/map/glshare.h"
#include "ui/program.h"

int main(int argc, char **argv) {
    // Before any thread starts.
    SetUpProcessHeap();
    // The browser's OpenGL share context waits until the map is first shown.
    DeferBrowserGlContext();
    // Only the program of the fixed image name ends older instances: a copy
    // under another name neither ends them nor is ended by them.
    return StartVarn(argc, argv, QStringLiteral("VARN"));
}
