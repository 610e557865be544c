#pragma once
// The pane base class: every screen the pane switcher shows in a document window, the
// wizard or the preferences window is a ViewController with one content view.
//
// - Hooks the switcher calls: initializeView and loadSavedViewSize before the pane is shown,
//   activateView once its view is in the window, deactivateView when it is left (false keeps
//   it on screen; the base takes the shared repeat-rule and calendar editors down).
// - Saved size: per document, the metadata dictionary "viewSizes" maps the pane's class name
//   to the text form of its content size ("{640, 480}"); a saved size is applied only when
//   both sides are at least 100.
// - List export as tab text (ASCII, where each character ASCII cannot hold becomes "?", or
//   UTF-8) of this pane's list or of every user-entered list, written atomically; list
//   printing as one HTML page through QTextDocument and QPrinter, with a print preview.
// - Editor actions for the selected list row: the calendar editor for "nextDate" and
//   "endDate", the repeat-rule editor, and opening its web address (http, https and mailto
//   only; a mailto address keeps only its address, subject and body).
//
// Main thread only.

#include <vector>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include "platform/Value.h"
#include "platform/store/Predicate.h"

class QAction;
class QComboBox;
class QFileDialog;
class QSplitter;
class QUrl;
class QWidget;

namespace vz {

class ArrayController;
class Document;
class TransactionFilters;

class ViewController : public QObject {
    Q_OBJECT

public:
    explicit ViewController(QObject* parent = nullptr);
    ~ViewController() override;

    // ---- outlets
    QWidget* view() const { return view_; }
    void setView(QWidget* view) { view_ = view; }
    Document* document() const { return document_; }
    void setDocument(Document* document) { document_ = document; }
    TransactionFilters* filters() const { return filters_; }
    void setFilters(TransactionFilters* filters) { filters_ = filters; }
    // The document window (the window of the view when none is set).
    QWidget* documentWindow() const;
    void setDocumentWindow(QWidget* window) { documentWindow_ = window; }
    ArrayController* associatedObjectsController() const { return controller_; }
    virtual void setAssociatedObjectsController(ArrayController* controller);
    QWidget* newObjectEditField() const { return newObjectEditField_; }
    void setNewObjectEditField(QWidget* field) { newObjectEditField_ = field; }
    QWidget* resizeView() const { return resizeView_; }
    void setResizeView(QWidget* view) { resizeView_ = view; }
    QObject* viewMaster() const { return viewMaster_; }
    void setViewMaster(QObject* master) { viewMaster_ = master; }
    ValueMap& interfaceDictionary() { return interfaceDictionary_; }

    // ---- hooks
    virtual void addedNewObjectToController(ArrayController* controller);
    virtual void viewDidResize() {}
    virtual void initializeView() {}
    virtual void activateView() {}
    virtual bool deactivateView();

    // ---- saved size
    // The class name without namespace.
    QString viewKey() const;
    virtual QSizeF currentViewSize() const;
    virtual QSizeF savedViewSize() const;
    virtual void saveViewSize();
    virtual void loadSavedViewSize();
    static QString sizeText(const QSizeF& size);
    static std::optional<QSizeF> sizeFromText(const QString& text);

    // ---- export and print
    virtual QStringList exportOptions() const;
    virtual QStringList exportableEntities() const;
    virtual Predicate exportPredicate() const;
    // Raises "AbstractMethodException" unless a pane names its entity.
    virtual QString governedEntity() const;
    virtual void changeFileType();
    virtual void exportGraph();
    virtual void exportReportToIcal();
    virtual void exportReport();
    // Opens the export sheet (a save dialog with the encoding and include choices).
    virtual void exportList();
    virtual void setupExportPanel(QFileDialog* panel) { (void)panel; }
    QFileDialog* exportPanel() const;
    // The export text of the chosen lists: all user-entered lists (with section headers) or
    // this pane's alone.
    QString exportText(bool allLists) const;
    // The end of the export sheet: on accept writes the file; in every case the panel goes.
    // Returns the error message of a failed write (empty when none).
    QString exportPanelDidEnd(bool accepted, const QString& path, bool utf8, bool allLists);
    // The suggested file name "<document> - <entity or user entered data>.txt".
    QString suggestedExportName(bool allLists) const;
    static bool writeTextAtomically(const QString& path, const QString& text, bool utf8, QString* error);
    // The HTML page of every exportable list.
    QString printHTML() const;
    virtual void print();
    virtual void printPreview();

    // ---- editor actions
    void popUpNextCalendarEditor(QWidget* sender, const QRect& cell = QRect());
    void popUpEndCalendarEditor(QWidget* sender, const QRect& cell = QRect());
    void popUpCalendarEditor(QWidget* sender, const QString& key, const QRect& cell = QRect());
    virtual void selectRepeatRule(QComboBox* sender);
    // The address openURL would open for a text ("": none).
    static QUrl safeUrl(const QString& text);
    void openURL();

    // ---- standard commands
    // Adds the pane's commands to its view with the platform's standard shortcuts: Undo and
    // Redo of the document, Print, and Find (focuses `findField` when one is given). Copy and
    // Delete are the list tables' own keys.
    void installStandardActions(QWidget* findField = nullptr);
    QAction* standardAction(const QString& name) const;

    // ---- delegate answers
    QString tooltipForRow(int row) const;
    static int splitMinimum() { return 5; }
    // Keeps a splitter's handles 5 points from either end.
    static void constrainSplitter(QSplitter* splitter);
    // The rightmost 23 points of the grip bar, in the split view's coordinates; empty without one.
    QRect additionalEffectiveRectOfDivider(QWidget* splitView) const;

private:
    QPointer<QWidget> view_;
    Document* document_ = nullptr;
    TransactionFilters* filters_ = nullptr;
    QPointer<QWidget> documentWindow_;
    QPointer<ArrayController> controller_;
    QPointer<QWidget> newObjectEditField_;
    QPointer<QWidget> resizeView_;
    QPointer<QObject> viewMaster_;
    ValueMap interfaceDictionary_;
    QPointer<QWidget> exportPanel_;
    std::vector<QPointer<QAction>> actions_;
};

} // namespace vz
