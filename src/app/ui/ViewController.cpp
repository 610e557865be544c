/*
 * Supplies the behaviour that list screens share: remembering window size in the document's
 * metadata, exporting and printing records as text or HTML, opening the pop-up editors on the
 * selected record, and installing standard shortcuts. Subclasses fill in what depends on their
 * entity; the base versions of those methods raise an exception. User-triggered work that may
 * raise is run through guarded, whose result tells the caller whether to go on. The document, view
 * and associated controller are supplied from outside, and most methods do nothing or return an
 * empty answer without them.
 */
#include "app/ui/ViewController.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QSplitter>
#include <QTextDocument>
#include <QUrl>
#include <QUrlQuery>

#include "app/Document.h"
#include "app/TransactionFilters.h"
#include "app/ui/ArrayController.h"
#include "model/EntityExport.h"
#include "model/RepeatDateObject.h"
#include "platform/CatchBoundary.h"
#include "platform/Exception.h"
#include "platform/store/UndoManager.h"
#include "widgets/kit/DateEditors.h"
#include "widgets/kit/RepeatDateEditor.h"
#include "widgets/kit/TableViews.h"

namespace vz {

namespace {

// Metadata key of one map shared by the views of a document: viewKey() to a size text.
const QString kViewSizes = QStringLiteral("viewSizes");

// Raises and never returns, which is why governedEntity can call it without returning a string.
[[noreturn]] void abstractMethod(const char* reason) {
    PlatformException::raise(QStringLiteral("AbstractMethodException"), QString::fromLatin1(reason));
}

// Each character ASCII cannot hold becomes one "?".
QByteArray asciiBytes(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    // Going through UCS-4 keeps the count right: a character stored as two UTF-16 units becomes
    // one "?" and not two.
    for (char32_t c : text.toUcs4())
        bytes.append(c < 128 ? static_cast<char>(c) : '?');
    return bytes;
}

} // namespace

ViewController::ViewController(QObject* parent) : QObject(parent) {}

// The panel is parented to the document window, not to this object, so it could outlive the
// controller. The guarded pointer is already null if the window deleted it first.
ViewController::~ViewController() {
    if (exportPanel_) delete exportPanel_.data();
}

QFileDialog* ViewController::exportPanel() const {
    return qobject_cast<QFileDialog*>(exportPanel_.data());
}

// A window set explicitly wins over the one that contains the view; with neither, the result is
// null and dialogs open without a parent.
QWidget* ViewController::documentWindow() const {
    if (documentWindow_) return documentWindow_;
    return view_ ? view_->window() : nullptr;
}

// Links both sides, so the list controller can call back, for example after adding a record.
// Passing null clears this side only.
void ViewController::setAssociatedObjectsController(ArrayController* controller) {
    controller_ = controller;
    if (controller) controller->setViewController(this);
}

// ---- hooks

void ViewController::addedNewObjectToController(ArrayController* controller) {
    (void)controller;
    if (newObjectEditField_) newObjectEditField_->setFocus(Qt::OtherFocusReason);
}

// The editors are reached through a common accessor and not owned here, so a pending edit is
// cancelled and the repeat editor lets go of its record before another view uses them.
bool ViewController::deactivateView() {
    auto& repeat = PopUpEditor::editor<RepeatDateEditor>();
    repeat.cancelValue();
    repeat.setRepeatDateObject(nullptr);
    PopUpEditor::editor<CalendarDateEditor>().cancelValue();
    return true;
}

// ---- saved size

QString ViewController::viewKey() const {
    // The run-time class name without its namespace: "vz::ViewController" becomes
    // "ViewController". A subclass lacking Q_OBJECT would report its base's name and so share its
    // saved size.
    QString name = QString::fromLatin1(metaObject()->className());
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.mid(colon + 1);
}

QSizeF ViewController::currentViewSize() const {
    const QWidget* window = documentWindow();
    return window ? QSizeF(window->size()) : QSizeF();
}

// Writes 640 by 480 as "{640, 480}", the form sizeFromText reads. Neither direction uses the
// user's locale, so a document reads the same on another system.
QString ViewController::sizeText(const QSizeF& size) {
    return QStringLiteral("{%1, %2}").arg(size.width()).arg(size.height());
}

// Accepts exactly two numbers in braces, with spaces allowed around them. "{640, 480}" loses its
// braces and splits at the comma; a missing brace, a third part or a non-number gives no size.
std::optional<QSizeF> ViewController::sizeFromText(const QString& text) {
    QString inner = text.trimmed();
    if (!inner.startsWith(QLatin1Char('{')) || !inner.endsWith(QLatin1Char('}'))) return std::nullopt;
    const QStringList parts = inner.mid(1, inner.size() - 2).split(QLatin1Char(','));
    if (parts.size() != 2) return std::nullopt;
    bool okW = false, okH = false;
    const double w = parts[0].trimmed().toDouble(&okW);
    const double h = parts[1].trimmed().toDouble(&okH);
    if (!okW || !okH) return std::nullopt;
    return QSizeF(w, h);
}

// Answers -1 by -1 when there is no document, no saved entry or an unreadable one, so callers need
// a single test.
QSizeF ViewController::savedViewSize() const {
    if (document_ == nullptr) return {-1, -1};
    const Value text = document_->metadataValueForKeyPath({kViewSizes, viewKey()});
    const std::optional<QSizeF> size = sizeFromText(text.toString().value_or(QString()));
    return size.value_or(QSizeF(-1, -1));
}

void ViewController::saveViewSize() {
    if (document_ == nullptr) return;
    // The whole map is read, one entry replaced and the map written back; writing only this view's
    // entry would lose the sizes of the others.
    ValueMap sizes = document_->metadataValueForKey(kViewSizes).toMap();
    sizes[viewKey()] = Value(sizeText(currentViewSize()));
    document_->setMetadataValue(Value(sizes), kViewSizes);
}

void ViewController::loadSavedViewSize() {
    const QSizeF size = savedViewSize();
    // Both sides must reach 100. That rejects the -1 by -1 answer as well as a saved size too
    // small to use, such as 640 by 80.
    if (view_ && size.width() >= 100.0 && size.height() >= 100.0) view_->resize(size.toSize());
}

// ---- export and print

QStringList ViewController::exportOptions() const {
    // The order matters: exportList takes position 0 as ASCII and position 1 as UTF-8.
    return {QStringLiteral("ASCII tab delimited text file"), QStringLiteral("UTF-8 tab delimited text file")};
}

QStringList ViewController::exportableEntities() const {
    // Sets both the contents and the order of a full export, and of the printout.
    return {QStringLiteral("Account"), QStringLiteral("Transfer"), QStringLiteral("Income"),
            QStringLiteral("Expense"), QStringLiteral("Debt")};
}

// Without a filter object, only unarchived items are exported and printed.
Predicate ViewController::exportPredicate() const {
    return filters_ ? filters_->archivedItemsPredicate() : TransactionFilters::unarchivedItemsPredicate();
}

// suggestedExportName and exportText call this when a single list is wanted, so a subclass that
// offers "This list" must override it.
QString ViewController::governedEntity() const {
    abstractMethod("ViewControllers do not govern entities. Please subclass");
}
void ViewController::changeFileType() {
    abstractMethod("ViewControllers cannot change file type. Please subclass.");
}
void ViewController::exportGraph() {
    abstractMethod("ViewControllers cannot export graphs. Please subclass");
}
void ViewController::exportReportToIcal() {
    abstractMethod("ViewControllers cannot export reports to ical. Please subclass");
}
void ViewController::exportReport() {
    abstractMethod("ViewControllers cannot export reports. Please subclass");
}

QString ViewController::suggestedExportName(bool allLists) const {
    // Only the last suffix is cut: "budget.old.dat" gives "budget.old". With allLists set,
    // governedEntity is not called, so the name can be built even where that method raises.
    const QString base = document_ == nullptr || document_->isUntitled()
                             ? QStringLiteral("Untitled")
                             : QFileInfo(document_->filePath()).completeBaseName();
    return QStringLiteral("%1 - %2.txt")
        .arg(base, allLists ? QStringLiteral("user entered data") : governedEntity());
}

// Joins the text of each entity in list order, all under the same predicate. Without a document
// the text is empty.
QString ViewController::exportText(bool allLists) const {
    if (document_ == nullptr) return {};
    const QStringList entities = allLists ? exportableEntities() : QStringList{governedEntity()};
    const Predicate predicate = exportPredicate();
    QString text;
    for (const QString& entity : entities) {
        text += allExportStringForEntity(entity, document_->managedObjectContext(), allLists, predicate);
    }
    return text;
}

bool ViewController::writeTextAtomically(const QString& path, const QString& text, bool utf8,
                                         QString* error) {
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed export
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    file.write(utf8 ? text.toUtf8() : asciiBytes(text));
    // Commit also fails if an earlier write did, so the result of write needs no check of its own.
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

// Runs for accepted and cancelled panels alike, since both need the cleanup at the end. Returns
// the error text, which is empty after a success or a cancel.
QString ViewController::exportPanelDidEnd(bool accepted, const QString& path, bool utf8, bool allLists) {
    QString error;
    if (accepted && !path.isEmpty()) {
        // Two kinds of failure meet in error: a file problem arrives through the pointer, an
        // exception through the handler. The text is built before the file is opened, so an
        // exception there does not touch the target.
        const bool ran = guarded([&] { writeTextAtomically(path, exportText(allLists), utf8, &error); },
                                 [&](const QString&, const QString& message) { error = message; });
        // Testing ran as well catches an exception that carried no message.
        if (!ran || !error.isEmpty()) {
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Error"), error, QMessageBox::Ok,
                                        documentWindow());
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
    }
    // This is called from the panel's own finished signal, so deleting it at once would destroy
    // the sender in mid-signal. Clearing the pointer straight away lets exportList open a new
    // panel.
    if (exportPanel_) exportPanel_->deleteLater();
    exportPanel_ = nullptr;
    return error;
}

void ViewController::exportList() {
    // One panel at a time; a second request while it is open is ignored.
    if (exportPanel_) return;
    auto* panel = new QFileDialog(documentWindow(), QStringLiteral("Export"));
    // The extra controls are placed in the dialog's Qt layout, which a native dialog does not
    // offer.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setNameFilter(QStringLiteral("Text files (*.txt)"));
    panel->setDefaultSuffix(QStringLiteral("txt"));
    panel->setWindowModality(Qt::WindowModal);

    auto* accessory = new QWidget(panel);
    auto* grid = new QGridLayout(accessory);
    auto* encoding = new QComboBox(accessory);
    // The numbers stored with the items, not the visible texts, are what the finished handler
    // reads.
    encoding->addItem(exportOptions().value(0), 0);
    encoding->addItem(exportOptions().value(1), 1);
    encoding->setAccessibleName(QStringLiteral("Encoding"));
    auto* include = new QComboBox(accessory);
    include->addItem(QStringLiteral("This list"), 0);
    include->addItem(QStringLiteral("All user-entered lists"), 1);
    include->setAccessibleName(QStringLiteral("Include"));
    grid->addWidget(new QLabel(QStringLiteral("Format:")), 0, 0);
    grid->addWidget(encoding, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Include:")), 1, 0);
    grid->addWidget(include, 1, 1);
    // Adds the controls as a new bottom row across the full width. If the dialog's layout is not a
    // grid, they are not placed in it.
    if (auto* layout = qobject_cast<QGridLayout*>(panel->layout())) {
        layout->addWidget(accessory, layout->rowCount(), 0, 1, layout->columnCount());
    }
    setupExportPanel(panel);
    exportPanel_ = panel;
    // Building the name can raise through governedEntity. Guarding it separately lets the panel
    // open without a suggested name.
    guarded([&] { panel->selectFile(suggestedExportName(false)); });
    connect(include, &QComboBox::currentIndexChanged, panel, [this, panel, include] {
        guarded([&] { panel->selectFile(suggestedExportName(include->currentData().toInt() == 1)); });
    });
    // The combo boxes are children of the panel, so they are alive whenever it reports. With this
    // as context, the handler is dropped if the controller goes first.
    connect(panel, &QFileDialog::finished, this, [this, panel, encoding, include](int result) {
        exportPanelDidEnd(result == QDialog::Accepted, panel->selectedFiles().value(0),
                          encoding->currentData().toInt() != 0, include->currentData().toInt() == 1);
    });
    panel->open();
}

// Prints every exportable entity, not just the governed one. The closing tags are added here, so
// the opening ones have to come from the header resource.
QString ViewController::printHTML() const {
    QFile header(QStringLiteral(":/kit/printHeader.txt"));
    QString html;
    if (header.open(QIODevice::ReadOnly)) html = QString::fromLatin1(header.readAll());
    if (document_ != nullptr) {
        const Predicate predicate = exportPredicate();
        for (const QString& entity : exportableEntities()) {
            html += allPrintStringForEntity(entity, document_->managedObjectContext(), predicate);
            html += QStringLiteral("<br/>\n");
        }
    }
    html += QStringLiteral("</body></html>");
    return html;
}

namespace {
void preparePrinter(QPrinter& printer) {
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Point);
}
} // namespace

// The dialog is opened without waiting, so this method returns before the user decides. The shared
// pointers captured by the handler keep the printer and the HTML alive until the dialog is
// destroyed.
void ViewController::print() {
    auto printer = std::make_shared<QPrinter>();
    preparePrinter(*printer);
    auto html = std::make_shared<QString>();
    // The page is built before any dialog exists, so a failure ends the command without showing
    // one.
    if (!guarded([&] { *html = printHTML(); })) return;
    auto* dialog = new QPrintDialog(printer.get(), documentWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [printer, html] {
        QTextDocument page;
        page.setHtml(*html);
        page.print(printer.get());
    });
    dialog->open();
}

void ViewController::printPreview() {
    auto printer = std::make_shared<QPrinter>();
    preparePrinter(*printer);
    auto html = std::make_shared<QString>();
    if (!guarded([&] { *html = printHTML(); })) return;
    auto* dialog = new QPrintPreviewDialog(printer.get(), documentWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The preview can ask for painting repeatedly, for example after a change of page setup, so
    // each request lays out the same prepared HTML on the printer it is handed.
    connect(dialog, &QPrintPreviewDialog::paintRequested, this, [printer, html](QPrinter* target) {
        QTextDocument page;
        page.setHtml(*html);
        page.print(target);
    });
    dialog->open();
}

// ---- editor actions

void ViewController::popUpNextCalendarEditor(QWidget* sender, const QRect& cell) {
    popUpCalendarEditor(sender, QStringLiteral("nextDate"), cell);
}

void ViewController::popUpEndCalendarEditor(QWidget* sender, const QRect& cell) {
    popUpCalendarEditor(sender, QStringLiteral("endDate"), cell);
}

// Works on the first selected record only, and does nothing without a selection. The editor is
// popped down before it receives a new target, callback and date.
void ViewController::popUpCalendarEditor(QWidget* sender, const QString& key, const QRect& cell) {
    const ArrayController* controller = controller_.data();
    if (controller == nullptr || controller->selectedObjects().empty()) return;
    ManagedObject* record = controller->selectedObjects().front();
    auto& editor = PopUpEditor::editor<CalendarDateEditor>();
    editor.popDownEditorFor(sender);
    editor.setParentWindow(documentWindow());
    editor.setTarget(this);
    if (key == QLatin1String("nextDate") || key == QLatin1String("endDate")) {
        // The day is accepted later, when the record may no longer exist, so the callback holds a
        // reference it can test instead of a raw pointer.
        const RecordRef ref(record);
        editor.setDayAcceptCallback([ref, key](Day day) {
            ManagedObject* target = ref.get();
            if (target == nullptr) return;
            guarded([&] {
                Context* context = target->managedObjectContext();
                // The guard's scope covers just the setter, and the undo manager is found at
                // accept time through the record's own context.
                UserActionGuard action(context ? context->undoManager() : nullptr);
                target->setValueForKey(key, Value(day));
            });
        });
    } else {
        editor.setAcceptCallback({});
    }
    editor.setDate(record->dayValue(key));
    editor.popUpEditorFor(sender, cell);
}

void ViewController::selectRepeatRule(QComboBox* sender) {
    const ArrayController* controller = controller_.data();
    if (controller == nullptr || controller->selectedObjects().empty() || sender == nullptr) return;
    auto* item = dynamic_cast<RepeatDateObject*>(controller->selectedObjects().front());
    if (item == nullptr) return;
    auto& editor = PopUpEditor::editor<RepeatDateEditor>();
    // The object is set only when it differs, so choosing another rule for the same item does not
    // load it again. After deactivateView has cleared it, the next choice sets it anew.
    if (editor.repeatDateObject() != item) editor.setRepeatDateObject(item);
    editor.setParentWindow(sender->window());
    editor.selectRepeatRule(sender);
}

// Lets through http and https links unchanged and rebuilds mailto links; other schemes, text
// without a scheme and malformed text give an empty URL, which openURL ignores.
QUrl ViewController::safeUrl(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid()) return {};
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return url;
    if (scheme != QLatin1String("mailto")) return {};
    // The mail link is assembled from nothing but the recipient and the accepted fields. One with
    // a subject and a cc keeps the subject and loses the cc.
    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(url.path());
    const QUrlQuery query(url);
    QUrlQuery kept;
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name.compare(QLatin1String("subject"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("body"), Qt::CaseInsensitive) == 0) {
            kept.addQueryItem(name, value);
        }
    }
    if (!kept.isEmpty()) mail.setQuery(kept);
    return mail;
}

void ViewController::openURL() {
    const ArrayController* controller = controller_.data();
    if (controller == nullptr || controller->selectedObjects().empty()) return;
    const QUrl url = safeUrl(controller->selectedObjects().front()->stringValue(QStringLiteral("url")));
    if (!url.isEmpty()) QDesktopServices::openUrl(url);
}

// ---- standard commands

void ViewController::installStandardActions(QWidget* findField) {
    // The view must be set before this is called, as it owns the actions. A second call would add
    // the same shortcuts again, which Qt treats as ambiguous.
    if (!view_) return;
    const auto add = [this](const QString& name, QKeySequence::StandardKey key, std::function<void()> work) {
        auto* action = new QAction(name, view_);
        action->setObjectName(name);
        action->setShortcut(key);
        // The shortcut works only while focus is in this view or a widget inside it, so several
        // views in one window can each have their own Print or Find.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, [work = std::move(work)] { guarded(work); });
        view_->addAction(action);
        actions_.emplace_back(action);
    };
    add(QStringLiteral("Undo"), QKeySequence::Undo, [this] {
        if (document_ && document_->undoManager()->canUndo()) document_->undoManager()->undo();
    });
    add(QStringLiteral("Redo"), QKeySequence::Redo, [this] {
        if (document_ && document_->undoManager()->canRedo()) document_->undoManager()->redo();
    });
    add(QStringLiteral("Print"), QKeySequence::Print, [this] { print(); });
    // The find field may be destroyed before the action, so the handler checks a guarded pointer.
    const QPointer<QWidget> find = findField;
    add(QStringLiteral("Find"), QKeySequence::Find, [find] {
        if (find) find->setFocus(Qt::ShortcutFocusReason);
    });
}

// Looks up by the name given at installation, such as "Undo". Actions deleted along with the view
// are skipped, as their pointers are null.
QAction* ViewController::standardAction(const QString& name) const {
    for (const QPointer<QAction>& action : actions_) {
        if (action && action->objectName() == name) return action;
    }
    return nullptr;
}

// ---- delegate answers

QString ViewController::tooltipForRow(int row) const {
    if (!controller_) return {};
    // The cast gives null for a missing record as well as for one of another type, so both cases
    // end in an empty tooltip.
    const auto* object = dynamic_cast<const ManagedVedazazObject*>(controller_->objectAt(row));
    return object ? object->tooltip().value_or(QString()) : QString();
}

// Moves the divider back when a drag leaves a pane below the minimum. With a minimum of 100 and an
// extent of 500, a drag to 40 is clamped to 100, and sizes of 40 and 455 become 100 and 395.
void ViewController::constrainSplitter(QSplitter* splitter) {
    QObject::connect(splitter, &QSplitter::splitterMoved, splitter, [splitter](int pos, int index) {
        const int extent = splitter->orientation() == Qt::Horizontal ? splitter->width() : splitter->height();
        // The upper limit is raised to the minimum when the splitter is too small for two panes,
        // because std::clamp requires its limits in order.
        const int clamped =
            std::clamp(pos, splitMinimum(), std::max(splitMinimum(), extent - splitMinimum()));
        if (clamped != pos) {
            // Blocked so that setting the sizes cannot bring control back into this handler.
            const QSignalBlocker block(splitter);
            QList<int> sizes = splitter->sizes();
            if (index >= 1 && index < sizes.size()) {
                // The handle lies between panes index - 1 and index. Keeping their sum fixed
                // leaves the remaining panes where they are.
                const int total = sizes[index - 1] + sizes[index];
                sizes[index - 1] += clamped - pos;
                sizes[index] = total - sizes[index - 1];
                splitter->setSizes(sizes);
            }
        }
    });
}

QRect ViewController::additionalEffectiveRectOfDivider(QWidget* splitView) const {
    if (!resizeView_ || splitView == nullptr) return {};
    const QRect bounds = resizeView_->rect();
    // QRect::right() is the last column inside, so a view 200 wide has right() 199 and the grip
    // covers columns 177 to 199, which is 23 in all.
    const QRect grip(bounds.right() - 22, bounds.top(), 23, bounds.height());
    // Both positions are taken in window coordinates and subtracted to get split view coordinates:
    // a grip at 377 with the split view at 20 gives 357. The resize view must therefore lie inside
    // the split view's window.
    return QRect(resizeView_->mapTo(splitView->window(), grip.topLeft()) -
                     splitView->mapTo(splitView->window(), QPoint()),
                 grip.size());
}

} // namespace vz
