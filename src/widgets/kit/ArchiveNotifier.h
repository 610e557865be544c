#pragma once
// The "archivedObjects" notice: posted, with no object, when items are archived or
// unarchived and when a list's archived-items filter is switched. Every list controller
// rearranges on it. Main thread.

#include <QObject>

namespace vz {

class ArchiveNotifier : public QObject {
    Q_OBJECT

public:
    static ArchiveNotifier& shared();
    void post() { Q_EMIT archivedObjects(); }

Q_SIGNALS:
    void archivedObjects();
};

} // namespace vz
