/*
 * Fills and drives the start window. The constructor builds the widgets, wires the buttons and
 * ends by filling the list; later rebuilds go through updateRecentDocuments, which turns the
 * delegate's stored paths into model rows whose roles feed the cell painter, the status bar and
 * the opening. The selection is the shared state: it decides what opens, whether Open is enabled
 * and which date is shown. Opening is left to the delegate, and the window closes itself only when
 * a document window comes back. Closing asks the delegate whether the application should quit.
 */
#include "app/ui/shell/StartWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/ui/shell/VedazazDelegate.h"
#include "platform/DateFormatters.h"
#include "platform/Day.h"

namespace vz {

// ---- shortening paths

QString reducePath(const QString& path, const QFontMetrics& metrics, int width) {
    QStringList parts = path.split(QLatin1Char('/'));
    // An absolute path keeps its root as an empty first part.
    const int minimum = parts.value(0).isEmpty() ? 3 : 2;
    bool shortened = false;
    // With no width to spare, /a/b/c/d.der3 becomes /a/b/c/..., then /a/b/..., then /a/... and
    // stops at three parts. The first pass only swaps the last component for the dots; from the
    // second pass on the dots are taken off again, so a real component must go with them or the
    // path would never get shorter.
    while (parts.size() > minimum && metrics.horizontalAdvance(parts.join(QLatin1Char('/'))) > width) {
        parts.removeLast();
        if (shortened && parts.size() > minimum - 1) parts.removeLast();
        parts.append(QStringLiteral("..."));
        shortened = true;
    }
    QString reduced = parts.join(QLatin1Char('/'));
    // The home folder is replaced after the shortening, so the width is measured on the full path.
    const QString home = QDir::homePath();
    if (reduced == home) return QStringLiteral("~");
    // The slash in the prefix keeps sibling folders apart: with /home/ann as home,
    // /home/anna/x.der3 stays as it is.
    if (reduced.startsWith(home + QLatin1Char('/'))) return QStringLiteral("~") + reduced.mid(home.size());
    return reduced;
}

// ---- the file cell

void FilePathCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    // The style draws the row with text and icon emptied, which leaves the background and the
    // selection; the icon and the two lines go on top. initStyleOption has to come before the
    // clearing, as it fills both from the model.
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    base.text.clear();
    base.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);

    const QString path = index.data(SplashController::PathRole).toString();
    const QRect r = option.rect;
    // Loaded on the first paint and kept for all rows; a pixmap needs the running application, so
    // it cannot be a global.
    static const QPixmap icon(QStringLiteral(":/images/doc-closecut.png"));
    // Keeps the icon's proportions at a height of 32. A pixmap that failed to load has height 0,
    // which must not become the divisor.
    const int w = icon.height() > 0 ? 32 * icon.width() / icon.height() : 32;
    painter->save();
    painter->drawPixmap(QRect(r.x() + 1, r.y() + (r.height() - 32) / 2, w, 32), icon);
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(text);
    const int textX = r.x() + w + 3;
    // Three pixels separate icon and text and two stay free on the right: a row 300 wide with an
    // icon 32 wide leaves 263.
    const int textWidth = r.width() - w - 3 - 2;
    // The name sits at the bottom of the upper half and the path at the top of the lower half, so
    // the two lines meet in the middle however tall the row is.
    const QRect top(textX, r.y(), textWidth, r.height() / 2);
    painter->drawText(top, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                      QFontMetrics(bold).elidedText(QFileInfo(path).fileName(), Qt::ElideRight, textWidth));
    painter->setFont(option.font);
    painter->setPen(selected ? text : QColor(Qt::gray));
    const QRect bottom(textX, r.y() + r.height() / 2, textWidth, r.height() / 2);
    painter->drawText(bottom, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      reducePath(path, QFontMetrics(option.font), textWidth));
    painter->restore();
}

QSize FilePathCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    // Two lines of text, but at least the 32-pixel icon with 2 above and below: a base height of
    // 16 gives 36, one of 20 gives 40.
    return {base.width(), std::max(2 * base.height(), 36)};
}

// ---- the window

SplashController::SplashController(VedazazDelegate& delegate)
    : QWidget(nullptr, Qt::Window), delegate_(delegate) {
    setObjectName(QStringLiteral("SplashScreen"));
    setWindowTitle(QStringLiteral("Welcome to Vedazaz"));
    recentDocuments_ = new QStandardItemModel(this);
    recentTable_ = new QListView;
    recentTable_->setObjectName(QStringLiteral("recentTable"));
    recentTable_->setModel(recentDocuments_);
    recentTable_->setItemDelegate(new FilePathCell(recentTable_));
    // Standard items are editable by default; without this a double click could start editing the
    // name as well as open the document.
    recentTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    recentTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    recentTable_->setUniformItemSizes(true);

    auto* statusBar = new QFrame;
    statusBar->setObjectName(QStringLiteral("statusBar"));
    // Without the automatic fill the frame would not paint its gray Window colour. The labels
    // added below inherit the dark text colour from the same palette.
    statusBar->setAutoFillBackground(true);
    QPalette gray = statusBar->palette();
    gray.setColor(QPalette::Window, QColor(0xd8, 0xd8, 0xd8));
    gray.setColor(QPalette::WindowText, QColor(0x40, 0x40, 0x40));
    statusBar->setPalette(gray);
    statusTitle_ = new QLabel;
    statusTitle2_ = new QLabel;
    statusTitle_->setTextFormat(Qt::PlainText);
    statusTitle2_->setTextFormat(Qt::PlainText);
    auto* statusLayout = new QHBoxLayout(statusBar);
    statusLayout->setContentsMargins(5, 2, 5, 2);
    statusLayout->addWidget(statusTitle_);
    statusLayout->addStretch();
    statusLayout->addWidget(statusTitle2_);

    auto* listColumn = new QVBoxLayout;
    listColumn->setSpacing(0);
    auto* recentLabel = new QLabel(QStringLiteral("Recent Documents"));
    listColumn->addWidget(recentLabel);
    listColumn->addWidget(recentTable_, 1);
    listColumn->addWidget(statusBar);

    auto* title = new QLabel(QStringLiteral("Vedazaz"));
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 2);
    big.setBold(true);
    title->setFont(big);
    auto* subtitle = new QLabel(QStringLiteral("Plan the way out of debt."));
    auto* version = new QLabel(QStringLiteral("Version %1").arg(versionNumber()));
    version->setStyleSheet(QStringLiteral("color: gray"));

    openButton_ = new QPushButton(QStringLiteral("Open"));
    openButton_->setObjectName(QStringLiteral("openButton"));
    auto* newButton = new QPushButton(QStringLiteral("New Document"));
    newButton->setObjectName(QStringLiteral("newButton"));
    auto* demoButton = new QPushButton(QStringLiteral("Open Sample Document"));
    demoButton->setObjectName(QStringLiteral("demoButton"));
    auto* clearButton = new QPushButton(QStringLiteral("Clear Recent Documents"));
    clearButton->setObjectName(QStringLiteral("clearButton"));
    auto* closeButton = new QPushButton(QStringLiteral("Close"));

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(title);
    buttons->addWidget(subtitle);
    buttons->addSpacing(16);
    buttons->addWidget(openButton_);
    buttons->addWidget(newButton);
    buttons->addWidget(demoButton);
    buttons->addSpacing(8);
    buttons->addWidget(clearButton);
    buttons->addStretch();
    buttons->addWidget(version);
    buttons->addWidget(closeButton);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(listColumn, 3);
    layout->addLayout(buttons, 2);

    connect(openButton_, &QPushButton::clicked, this, &SplashController::openSelectedDocument);
    connect(newButton, &QPushButton::clicked, this, &SplashController::newDocument);
    connect(demoButton, &QPushButton::clicked, this, &SplashController::openDemoFile);
    connect(clearButton, &QPushButton::clicked, this, &SplashController::clearDocuments);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(recentTable_, &QListView::doubleClicked, this, &SplashController::openSelectedDocument);
    // The selection model is created by setModel, so this must come after it; setting another
    // model later would bring a new selection model without this connection.
    connect(recentTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SplashController::updateStatusBar);

    resize(640, 400);
    // Comes last because it sets the status labels and the Open button, which must exist by then.
    updateRecentDocuments();
}

SplashController::~SplashController() = default;

QString SplashController::versionNumber() {
    return QCoreApplication::applicationVersion();
}

void SplashController::showAndRaise() {
    // Each showing centres the window again in the area left free by panels and docks; without a
    // screen it stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
    activateWindow();
}

void SplashController::updateRecentDocuments() {
    // Clearing resets the model, which drops the selection without a selectionChanged signal.
    // Hence the explicit updateStatusBar at the end: a list that came out empty would otherwise
    // keep the old date and an enabled Open button.
    recentDocuments_->clear();
    int order = 0;
    for (const QString& path : delegate_.recentDocumentPaths()) {
        const QFileInfo info(path);
        // A missing file is skipped here but stays in the stored list, so it is listed again by a
        // rebuild after it has come back.
        if (!info.exists()) continue;
        auto* item = new QStandardItem(info.fileName());
        item->setData(path, PathRole);
        item->setData(info.lastModified(), LastModifiedRole);
        // Counts listed files only: of three paths with the second missing, the rows get 1 and 2.
        item->setData(++order, OrderRole);
        item->setToolTip(path);
        recentDocuments_->appendRow(item);
    }
    if (recentDocuments_->rowCount() > 0) recentTable_->setCurrentIndex(recentDocuments_->index(0, 0));
    updateStatusBar();
}

void SplashController::updateStatusBar() {
    const QModelIndexList selected = recentTable_->selectionModel()->selectedIndexes();
    openButton_->setEnabled(!selected.isEmpty());
    if (selected.isEmpty()) {
        statusTitle_->clear();
        statusTitle2_->clear();
        return;
    }
    // The date was read when the list was built; a file saved since then shows its new date only
    // after a rebuild.
    const QDateTime modified = selected.first().data(LastModifiedRole).toDateTime();
    statusTitle_->setText(QStringLiteral("Last modified:"));
    statusTitle2_->setText(
        modified.isValid() ? dateFormatter().stringFromDate(Day::fromQDate(modified.date())) : QString());
}

QString SplashController::statusTitle() const {
    return statusTitle_->text();
}

QString SplashController::statusTitle2() const {
    return statusTitle2_->text();
}

void SplashController::openSelectedDocument() {
    const QModelIndexList selected = recentTable_->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return;
    // openDocument presents its own errors. It also returns null when the user declines a
    // read-only opening, and this window then stays for another choice.
    if (delegate_.openDocument(selected.first().data(PathRole).toString(), this) != nullptr) close();
}

void SplashController::newDocument() {
    if (delegate_.newDocument(this) != nullptr) close();
}

void SplashController::openDemoFile() {
    QString error;
    // createDemoFile only fills in the error, so its failure is presented here, unlike one of
    // openDocument below.
    const std::optional<QString> path = delegate_.createDemoFile(error);
    if (!path) {
        delegate_.prompts().presentError(this, QStringLiteral("The sample document could not be opened."),
                                         error);
        return;
    }
    if (delegate_.openDocument(*path, this) != nullptr) close();
}

void SplashController::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // The check runs later from the event loop, when this window is already hidden and a document
    // opened from it is listed.
    delegate_.quitWhenNothingIsShown();
}

void SplashController::clearDocuments() {
    // Only the list is emptied, the documents stay on disk. The rebuild is needed to empty the
    // rows and disable Open.
    delegate_.clearRecentDocuments();
    updateRecentDocuments();
}

} // namespace vz
