// The application: start-up, then the event loop. Documents named on the command line open
// at once.
#include "app/ui/shell/VedazazApplication.h"
#include "app/ui/shell/VedazazDelegate.h"

int main(int argc, char** argv) {
    vz::VedazazApplication app(argc, argv);
    QStringList files = QCoreApplication::arguments();
    files.removeFirst();
    app.delegate().applicationDidFinishLaunching(files);
    return QApplication::exec();
}
