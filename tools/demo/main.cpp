// Writes the sample document: `vedazaz_make_demo <path>` makes a new document file there
// holding the sample household. Run by the build, whose output the application embeds.
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include "DemoHousehold.h"
#include "app/Document.h"
#include "platform/CatchBoundary.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QTextStream err(stderr);
    if (args.size() != 2) {
        err << "usage: vedazaz_make_demo <path>\n";
        return 2;
    }
    const QString path = args.at(1);
    try {
        QFile::remove(path);
        std::unique_ptr<vz::Document> document = vz::Document::create(path);
        vz::buildDemoHousehold(*document, vz::todayAtMidnight());
        if (const std::optional<vz::Error> error = document->save()) {
            err << "saving the sample document failed: " << error->messages().join(QStringLiteral("; "))
                << "\n";
            document.reset();
            QFile::remove(path);
            return 1;
        }
    } catch (...) {
        err << "making the sample document failed: " << vz::alertRequestForCurrentException().message << "\n";
        QFile::remove(path);
        return 1;
    }
    return 0;
}
