/*
 * Builds the application-selection dialog and fills it at run time with pages of product check
 * boxes. addApplicationGroup adds a page button in the left column and a hidden scroll area.
 * addGroupHeader stacks group blocks in that area, and addComponentCheckBox lays boxes in a block,
 * three to a row. Areas keep their filled height in a bottomPosition property and blocks keep
 * their box count in elementsCount, so calls must come in this order: page, then its groups, then
 * their boxes. Switching pages shows one area and points currentPageContent at it, and Select all
 * and the count on each page button both read that pointer. clearView deletes everything created
 * at run time.
 */
#include "applications/applications_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

#include "applications/page_switch_button.h"
#include "exceptions/exceptions.h"
#include "localisation/localization_manager.h"

namespace {

const QString kPageStyle = QStringLiteral("background-color:white;");
const QString kScrollBarStyle = QStringLiteral(
    "background-color:#cccccc;scrollbar-3dlight-color: #0000FF;scrollbar-arrow-color: #0000FF;"
    "scrollbar-track-color: #0000FF;scrollbar-darkshadow-color: #0000FF;");
const QString kGroupBlockStyle = QStringLiteral("font-family: Tahoma; font-size: 12px; text-align: left; color: Black;");
const QString kComponentStyle = QStringLiteral("font-family: Tahoma; font-size: 12px;text-align: left;color: Black;");
const QString kGroupHeaderStyle = QStringLiteral(
    "margin-right:5px; font-family:Tahoma; font-size: 12px;background-color: qlineargradient(spread:pad, x1:0, y1:1, "
    "x2:0, y2:0, stop:0 rgba(205, 205,205, 255), stop:1 rgba(255,255,255, 255));border: 1px;border-color: "
    "rgba(230, 230,230);padding:2px;width:441px;margin-right:5px;");
// The suffixes form registry keys; for example, page "Home" is registered as "Home_button" and
// "HomeArea".
const char* const kButtonSuffix = "_button";
const char* const kAreaSuffix = "Area";

QFont pageButtonFont()
{
    QFont font(QStringLiteral("Tahoma"), 12);
    font.setPixelSize(12);
    return font;
}

// For name "Ok" with black set, this gives a rule for #Ok that adds a black text colour; without
// black, no colour line is added.
QString footerButtonStyle(const char* name, bool black)
{
    return QStringLiteral("#%1\n{\nfont: 12px \"Tahoma\";\npadding-left: 10px;\npadding-right: 10px;\n%2}")
        .arg(QLatin1String(name), black ? QStringLiteral("color: rgb(0,0,0);\n") : QString());
}

}  // namespace

void ApplicationClass::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("ApplicationClass"));
    dialog->resize(744, 540);
    dialog->setMinimumSize(744, 540);
    dialog->setMaximumSize(744, 540);

    widget = new QWidget(dialog);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setGeometry(238, 30, 511, 481);
    widget->setStyleSheet(QStringLiteral("#widget{background-color: white;}"));
    widgetForBorder = new QWidget(widget);
    widgetForBorder->setObjectName(QStringLiteral("widgetForBorder"));
    widgetForBorder->setGeometry(18, 40, 471, 431);
    widgetForBorder->setStyleSheet(QStringLiteral("#widgetForBorder{border: 1px solid #cccccc; background-color: white;}"));
    frame_header = new QFrame(widgetForBorder);
    frame_header->setObjectName(QStringLiteral("frame_header"));
    frame_header->setGeometry(0, 0, 471, 21);
    frame_header->setFrameShape(QFrame::Box);
    frame_header->setFrameShadow(QFrame::Plain);
    frame_header->setStyleSheet(QStringLiteral("#frame_header{background: rgb(95%,95%,95%); color: rgb(70%,70%,70%);}"));
    SelectAll = new QCheckBox(frame_header);
    SelectAll->setObjectName(QStringLiteral("SelectAll"));
    SelectAll->setGeometry(17, 0, 130, 20);
    SelectAll->setTristate(true);
    SelectAll->setStyleSheet(QStringLiteral("#SelectAll{border: none; font: 12px \"Tahoma\"; text-align: left; color: black;}"));
    SampleArea = new QScrollArea(widget);
    SampleArea->setObjectName(QStringLiteral("SampleArea"));
    SampleArea->setGeometry(23, 62, 464, 407);
    SampleArea->setFont(QFont(QStringLiteral("Tahoma")));
    SampleArea->setAutoFillBackground(true);
    SampleArea->setFrameShape(QFrame::Box);
    SampleArea->setFrameShadow(QFrame::Plain);
    SampleArea->setWidgetResizable(true);
    SampleArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SampleArea->setStyleSheet(QStringLiteral("#SampleArea{background-color: white; color: rgb(70%,70%,70%);}"));
    // Created without a parent; setWidget hands it to the scroll area, which owns it from then on.
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollAreaWidgetContents->setGeometry(0, 0, 462, 405);
    SampleArea->setWidget(scrollAreaWidgetContents);
    ApplicationsOs = new QComboBox(widget);
    ApplicationsOs->setObjectName(QStringLiteral("ApplicationsOs"));
    ApplicationsOs->setGeometry(348, 9, 141, 22);

    LeftColumn = new QWidget(dialog);
    LeftColumn->setObjectName(QStringLiteral("LeftColumn"));
    LeftColumn->setGeometry(0, 30, 241, 481);
    LeftColumn->setStyleSheet(QStringLiteral(
        "#LeftColumn{background: #e5e5e5; border: none; padding: 10px;}\n"
        "PageSwitchButton{background: #e5e5e5; border: none; font: 12px \"Tahoma\"; text-align: left; "
        "padding-left: 10px; color: black; width: 190px; height: 22px;}\n"
        "PageSwitchButton:hover{background: #82ddbe; width: 155px; height: 23px;}\n"
        "PageSwitchButton:pressed{background: #e5e5e5;}\n"
        "PageSwitchButton:disabled{background: #01784f; color: white;}"));
    SamplePageButton = new QPushButton(LeftColumn);
    SamplePageButton->setObjectName(QStringLiteral("SamplePageButton"));
    SamplePageButton->setGeometry(10, 40, 220, 28);
    SamplePageButton->setEnabled(false);
    SamplePageButton->setFlat(true);
    SamplePageButton->setAutoExclusive(false);
    SamplePageButton->setCursor(Qt::PointingHandCursor);
    SamplePageButton->setIcon(QIcon(QStringLiteral(":/Icons/UPD_Images/Group1.png")));
    QPalette palette = SamplePageButton->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Active, QPalette::Button, QColor(130, 221, 190));
    palette.setColor(QPalette::Inactive, QPalette::Button, QColor(130, 221, 190));
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(1, 120, 79));
    SamplePageButton->setPalette(palette);
    SamplePageButton->setStyleSheet(QStringLiteral("#SamplePageButton{background: #e5e5e5;}\n"
                                                   "#SamplePageButton:disabled{background: #01784f; color: white;}"));
    GroupApplicationName = new QLabel(LeftColumn);
    GroupApplicationName->setObjectName(QStringLiteral("GroupApplicationName"));
    GroupApplicationName->setGeometry(13, 10, 191, 20);
    GroupApplicationName->setStyleSheet(QStringLiteral("#GroupApplicationName{background: #e5e5e5; font: 14px \"Tahoma\"; color: #808080;}"));

    // %1 is filled with each banner's object name, so each rule matches only its own widget.
    const QString bannerStyle = QStringLiteral(
        "#%1{background-image: url(:/Backgrounds/UPD_Images/footer_backgound_long.png); background-position: right 0px;}");
    Header = new QWidget(dialog);
    Header->setObjectName(QStringLiteral("Header"));
    Header->setGeometry(0, -2, 751, 32);
    Header->setMinimumHeight(32);
    Header->setStyleSheet(bannerStyle.arg(QStringLiteral("Header")));
    ApplicationHeaderWindowName = new QLabel(Header);
    ApplicationHeaderWindowName->setObjectName(QStringLiteral("ApplicationHeaderWindowName"));
    ApplicationHeaderWindowName->setGeometry(14, 6, 401, 20);
    ApplicationHeaderWindowName->setStyleSheet(QStringLiteral("#ApplicationHeaderWindowName{font: 16px \"Tahoma\"; color: white;}"));
    footer = new QWidget(dialog);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setGeometry(0, 508, 751, 32);
    footer->setStyleSheet(bannerStyle.arg(QStringLiteral("footer")));
    layoutWidget = new QWidget(footer);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    layoutWidget->setGeometry(310, 2, 434, 30);
    auto* horizontalLayout = new QHBoxLayout(layoutWidget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    // Each footer button is at least 100 px wide and exactly 23 px high, and its style rule is
    // keyed to its own name.
    auto footerButton = [this](const char* name, bool black) {
        auto* button = new QPushButton(layoutWidget);
        button->setObjectName(QLatin1String(name));
        button->setMinimumSize(100, 23);
        button->setMaximumHeight(23);
        button->setStyleSheet(footerButtonStyle(name, black));
        return button;
    };
    Ok = footerButton("Ok", true);
    Cancel = footerButton("Cancel", true);
    Apply = footerButton("Apply", false);
    horizontalLayout->addItem(new QSpacerItem(128, 28, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout->addWidget(Ok);
    horizontalLayout->addItem(new QSpacerItem(10, 28, QSizePolicy::Fixed, QSizePolicy::Minimum));
    horizontalLayout->addWidget(Cancel);
    horizontalLayout->addItem(new QSpacerItem(10, 28, QSizePolicy::Fixed, QSizePolicy::Minimum));
    horizontalLayout->addWidget(Apply);
    horizontalLayout->addItem(new QSpacerItem(10, 28, QSizePolicy::Fixed, QSizePolicy::Minimum));

    Group_Name = new QLabel(dialog);
    Group_Name->setObjectName(QStringLiteral("Group_Name"));
    Group_Name->setGeometry(260, 38, 465, 24);
    Group_Name->setStyleSheet(QStringLiteral(
        "#Group_Name{font: 16px \"Tahoma\"; color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #00b284, stop:1 #001712);}"));
    line = new QFrame(dialog);
    line->setObjectName(QStringLiteral("line"));
    line->setGeometry(238, 30, 1, 479);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);

    // Widgets raised later are drawn on top, so the divider line is drawn over the white panel's
    // left edge at x 238.
    LeftColumn->raise();
    widget->raise();
    Header->raise();
    footer->raise();
    Group_Name->raise();
    line->raise();
    // Ok is connected to accept here, before connectViewSignals connects it to apply, so accept
    // runs first and apply is emitted after it.
    QObject::connect(Ok, SIGNAL(clicked()), dialog, SLOT(accept()));
    QObject::connect(Cancel, SIGNAL(clicked()), dialog, SLOT(reject()));
    // Enter presses Apply.
    Apply->setDefault(true);

    dialog->setWindowTitle(QStringLiteral("Dialog"));
    SelectAll->setText(QStringLiteral("Выделить все"));
    SamplePageButton->setText(QStringLiteral("Домашние продукты (1)"));
    GroupApplicationName->setText(QStringLiteral("Группы приложений"));
    ApplicationHeaderWindowName->setText(QStringLiteral("Выбор приложений"));
    Ok->setText(QStringLiteral("Ок"));
    Cancel->setText(QStringLiteral("Отменить"));
    Apply->setText(QStringLiteral("Применить"));
    Group_Name->setText(QStringLiteral("Домашние продукты"));
    QMetaObject::connectSlotsByName(dialog);
}

ApplicationsView::ApplicationsView(ILocalizationManager* localizationManager)
    : QDialog(nullptr), localizationManager(localizationManager)
{
    ui.setupUi(this);
    // Removes the title bar's help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The sample button and sample area stay hidden. They serve only as templates for the
    // position, palette and geometry of generated pages.
    ui.SamplePageButton->hide();
    ui.SampleArea->hide();
    connectViewSignals();
    registerFormWidgets();
    // The OS combo is hidden, but languageChanged still fills it.
    ui.ApplicationsOs->hide();
    setWindowIcon(QIcon(QStringLiteral(":/Icons/UPD_Images/ico_update_16.png")));
}

void ApplicationsView::connectViewSignals()
{
    bool connected = static_cast<bool>(connect(localizationManager, SIGNAL(languageChanged()), this, SLOT(languageChanged())));
    connected = static_cast<bool>(connect(ui.SelectAll, SIGNAL(clicked()), this, SLOT(selectAll()))) && connected;
    connected = static_cast<bool>(connect(ui.Ok, SIGNAL(clicked()), this, SIGNAL(apply()))) && connected;
    connected = static_cast<bool>(connect(ui.Apply, SIGNAL(clicked()), this, SIGNAL(apply()))) && connected;
    // Each apply disables Apply until enableApplyButton is called.
    connected = static_cast<bool>(connect(this, SIGNAL(apply()), this, SLOT(disableApplyButton()))) && connected;
    // Any component box's stateChanged reaches outside listeners as signalCheckState.
    connected = static_cast<bool>(connect(this, SIGNAL(stateChanged()), this, SIGNAL(signalCheckState()))) && connected;
    if (!connected)
        throw RuntimeInitializationException("View signals initialize failed");
}

void ApplicationsView::registerFormWidgets()
{
    // clearView calls this again so the fixed form widgets are back in the registry.
    for (QWidget* widget : std::initializer_list<QWidget*>{ui.Ok, ui.Cancel, ui.Apply, ui.SelectAll, ui.ApplicationsOs,
                                                           ui.GroupApplicationName, ui.ApplicationHeaderWindowName})
        insertWidget(widget, widget->objectName());
}

void ApplicationsView::registerWidget(QWidget* widget, const QString& name)
{
    insertWidget(widget, name);
}

void ApplicationsView::addApplicationGroup(const QString& pageName)
{
    auto* button = new PageSwitchButton(ui.LeftColumn);
    button->setObjectName(pageName);
    button->pageName = pageName;
    button->resize(220, 30);
    // This is only the first position; for example, the third page starts 60 px below the sample.
    // layoutPageButtons moves the buttons again once their texts are set.
    button->move(ui.SamplePageButton->pos() + QPoint(0, 30 * pageCount));
    button->setPalette(ui.SamplePageButton->palette());
    // Only Group1..Group7 exist; later pages simply have no icon.
    button->setIcon(QIcon(QStringLiteral(":/Icons/UPD_Images/Group%1.png").arg(pageCount + 1)));
    button->setMinimumWidth(220);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont font(QStringLiteral("Tahoma"), 12);
    font.setFamily(QStringLiteral("MS Shell Dlg 2"));
    font.setPixelSize(12);
    button->setFont(font);
    connect(button, SIGNAL(btnclicked(QWidget*)), this, SLOT(switchPageButtonClick(QWidget*)));

    auto* area = new QScrollArea(ui.widget);
    area->setObjectName(pageName + QLatin1String(kAreaSuffix));
    area->setFrameShape(QFrame::NoFrame);
    area->setStyleSheet(kPageStyle);
    auto* content = new QWidget();
    // groupCount counts headers; bottomPosition is the y where the next block goes and starts at
    // 1.
    area->setProperty("groupCount", 0);
    area->setProperty("bottomPosition", 1);
    area->setGeometry(ui.SampleArea->geometry());
    area->setAlignment(ui.SampleArea->alignment());
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->verticalScrollBar()->setStyleSheet(kScrollBarStyle);
    area->setWidget(content);
    // Width leaves 4 px for the area's frame, and height starts at 1; it grows as groups and rows
    // are added.
    content->resize(area->width() - 4, 1);
    area->hide();

    // Page pairs the button's registry key with its area so clicks and clearView can find both.
    pages.push_back(Page{pageName + QLatin1String(kButtonSuffix), area});
    // Only page buttons and areas are tracked here; their blocks and boxes are Qt children and are
    // deleted with them.
    createdWidgets.insert(button);
    createdWidgets.insert(area);
    // Indexes start at 0 and follow the order of creation, which layoutPageButtons sorts by.
    button->index = pageCount;
    ++pageCount;
    button->show();
    insertWidget(button, pageName + QLatin1String(kButtonSuffix));
    insertWidget(area, pageName + QLatin1String(kAreaSuffix));
}

void ApplicationsView::addGroupHeader(const QString& pageName, const QString& groupName)
{
    // An unknown page name adds nothing.
    auto* area = qobject_cast<QScrollArea*>(widgets().value(pageName + QLatin1String(kAreaSuffix)));
    if (!area)
        return;
    const int groupCount = area->property("groupCount").toInt();
    const int bottom = area->property("bottomPosition").toInt();
    QWidget* content = area->widget();

    // The key "page_group" is the one addComponentCheckBox looks up.
    const QString blockName = pageName + QLatin1Char('_') + groupName;
    auto* block = new QWidget(content);
    block->setObjectName(blockName);
    block->move(0, bottom);
    block->setProperty("elementsCount", 0);
    // A block starts 27 px high, which is room for the header row alone.
    block->resize(area->width() - 4, 27);
    block->setStyleSheet(kGroupBlockStyle);

    auto* header = new QLabel(block);
    header->setObjectName(blockName + QStringLiteral("_Header"));
    header->setText(groupName);
    header->move(3, 3);
    header->setMinimumWidth(461);
    header->setMaximumWidth(490);
    header->setStyleSheet(kGroupHeaderStyle);

    // For example, the first group sits at y 1 and moves bottomPosition to 28, where the next
    // block goes.
    area->setProperty("bottomPosition", bottom + block->height());
    area->setProperty("groupCount", groupCount + 1);
    insertWidget(header, header->objectName());
    insertWidget(block, blockName);
    content->resize(area->width() - 4, area->property("bottomPosition").toInt());
}

void ApplicationsView::addComponentCheckBox(const QString& pageName, const QString& groupName,
                                            const QString& componentName, const QString& version, bool last)
{
    const QMap<QString, QWidget*> registry = widgets();
    auto* area = qobject_cast<QScrollArea*>(registry.value(pageName + QLatin1String(kAreaSuffix)));
    // Nothing is added unless both the page and its group were added earlier.
    QWidget* block = registry.value(pageName + QLatin1Char('_') + groupName);
    if (!area || !block)
        return;
    // n is the box's position within its group and decides its row and column.
    const int n = block->property("elementsCount").toInt();
    QWidget* content = area->widget();

    auto* box = new QCheckBox(block);
    box->setObjectName(componentName);
    connect(box, SIGNAL(clicked()), this, SLOT(updateCheckedElements()));
    connect(box, SIGNAL(stateChanged(int)), this, SIGNAL(stateChanged()));

    const int column = n % 3;
    const int row = n / 3;
    // For example, with content 460 px wide, columnWidth is (460 - 9) / 3 = 150, and box 4 lands
    // in column 1, row 1, at (153, 45).
    const int columnWidth = (content->width() - 9) / 3;
    box->move(column * columnWidth + 3, row * 21 + 24);
    box->setStyleSheet(kComponentStyle);

    // The version text is shown when present, otherwise the component name; the tool tip shows the
    // same text.
    const QString text = version.isEmpty() ? componentName : version;
    box->setProperty("elementIndex", n);
    // The last box of a group, when it is not in the third column, keeps its full text, because
    // the columns to its right stay empty.
    if (last && column < 2) {
        box->setText(text);
        box->adjustSize();
    } else {
        fitComponentText(box, text, columnWidth);
    }
    box->setToolTip(text);

    // Each new row grows the block and the area's bottom by 24 px; for example, the first box
    // takes a block from 27 to 51.
    if (column == 0) {
        block->resize(block->width(), block->height() + 24);
        area->setProperty("bottomPosition", area->property("bottomPosition").toInt() + 24);
    }
    block->setProperty("elementsCount", n + 1);
    insertWidget(box, componentName);
    // The content is resized to the new bottom so the scroll range covers every row.
    content->resize(area->width() - 4, area->property("bottomPosition").toInt());
}

void ApplicationsView::fitComponentText(QCheckBox* box, const QString& text, int room)
{
    // The style sheet's font is the one drawn; it applies once the box is polished.
    box->ensurePolished();
    QStyleOptionButton option;
    option.initFrom(box);
    const int indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).width();
    // The text's room is the column minus the indicator and the gap after it.
    int available = room - box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, box) - indicator;
    const QFontMetrics metrics(box->font());
    box->setText(metrics.horizontalAdvance(text) > available ? metrics.elidedText(text, Qt::ElideRight, available) : text);
    // The style adds a pixel or two of its own around the text.
    while (box->sizeHint().width() > room && available > 0) {
        available -= 2;
        box->setText(metrics.elidedText(text, Qt::ElideRight, available));
    }
    box->adjustSize();
}

void ApplicationsView::setWidgetText(QWidget* widget, const QString& text)
{
    auto* box = qobject_cast<QCheckBox*>(widget);
    // Only component boxes carry elementIndex, so Select all and other check boxes take the plain
    // paths below.
    if (box && box->property("elementIndex").isValid()) {
        // A product name takes the room its version text had: its column, or up to the
        // block's edge for the last box of a group; a longer name ends in an ellipsis and
        // shows whole in its tool tip.
        QWidget* block = box->parentWidget();
        const int n = box->property("elementIndex").toInt();
        const int column = n % 3;
        // The block's parent is the page content, so this is the same column width
        // addComponentCheckBox used.
        const int columnWidth = (block->parentWidget()->width() - 9) / 3;
        const bool last = n == block->property("elementsCount").toInt() - 1;
        // For example, a last box at x 153 in a 456 px block gets 456 - 153 - 3 = 300 px.
        fitComponentText(box, text, last && column < 2 ? block->width() - box->x() - 3 : columnWidth);
        box->setToolTip(text);
        return;
    }
    auto* button = qobject_cast<PageSwitchButton*>(widget);
    if (!button) {
        View::setWidgetText(widget, text);
        return;
    }
    // The bare text is kept so updateCheckedElements can add the count suffix without repeating
    // it.
    button->fullText = text;
    button->setText(text);
    button->adjustSize();
    layoutPageButtons();
}

void ApplicationsView::layoutPageButtons()
{
    QList<PageSwitchButton*> buttons;
    // Page buttons are collected from the registry, which iterates in key order, and are then
    // sorted by creation index.
    for (QWidget* widget : widgets())
        if (auto* button = qobject_cast<PageSwitchButton*>(widget))
            buttons.append(button);
    std::sort(buttons.begin(), buttons.end(),
              [](const PageSwitchButton* a, const PageSwitchButton* b) { return a->index < b->index; });
    const QFont font = pageButtonFont();
    const QFontMetrics metrics(font);
    const QRect sample = ui.SamplePageButton->geometry();
    int y = sample.y();
    for (PageSwitchButton* button : buttons) {
        button->setFont(font);
        // For example, a text 400 px wide in a 220 px button gives room 185 and 2 extra lines, so
        // the button is 3 times the sample's height. The next button starts 10 px lower.
        const int room = std::max(1, button->width() - 35);
        const int lines = metrics.horizontalAdvance(button->fullText) / room;
        const int height = (lines + 1) * sample.height();
        button->move(sample.x(), y);
        button->resize(sample.width(), height);
        y += height + 10;
    }
}

void ApplicationsView::switchPageButtonClick(QWidget* button)
{
    auto* pageButton = qobject_cast<PageSwitchButton*>(button);
    if (!pageButton)
        return;
    auto* area = qobject_cast<QScrollArea*>(widgets().value(pageButton->pageName + QLatin1String(kAreaSuffix)));
    if (!area)
        return;
    // The page name is also the localization key for the group title.
    ui.Group_Name->setText(localizationManager->displayText(pageButton->pageName, QString()));
    hideAllElementLists();
    area->show();
    currentPageContent = area->widget();
    for (const Page& page : pages)
        if (page.area == area)
            currentButtonName = page.buttonName;

    const QMap<QString, QWidget*> registry = widgets();
    // Before selectFirstGroup finishes, only the first page's button is disabled. After that, the
    // clicked button is disabled and all others enabled, and the disabled style marks the current
    // page.
    if (pagesInitialized) {
        for (const Page& page : pages)
            if (QWidget* other = registry.value(page.buttonName))
                other->setEnabled(true);
        button->setEnabled(false);
    } else if (!pages.empty()) {
        if (QWidget* first = registry.value(pages.front().buttonName))
            first->setEnabled(false);
    }
    updateSelectAllState();
}

QList<QCheckBox*> ApplicationsView::currentBoxes() const
{
    QList<QCheckBox*> boxes;
    if (!currentPageContent)
        return boxes;
    // Blocks are the content's children, and their children are the header label and the boxes.
    // The exact class name is compared, so subclasses of QCheckBox are not counted.
    for (QObject* block : currentPageContent->children())
        for (QObject* child : block->children())
            if (QLatin1String(child->metaObject()->className()) == QLatin1String("QCheckBox"))
                boxes.append(static_cast<QCheckBox*>(child));
    return boxes;
}

void ApplicationsView::updateCheckedElements()
{
    auto* button = qobject_cast<PageSwitchButton*>(widgets().value(currentButtonName));
    if (!button)
        return;
    int count = 0;
    for (QCheckBox* box : currentBoxes())
        if (box->checkState() != Qt::Unchecked)
            ++count;
    button->checkedCount = count;
    button->setText(button->fullText + QStringLiteral(" (%1)").arg(count));
    updateSelectAllState();
}

void ApplicationsView::updateSelectAllState()
{
    const QList<QCheckBox*> boxes = currentBoxes();
    int ticked = 0;
    for (QCheckBox* box : boxes)
        if (box->isChecked())
            ++ticked;
    // An empty page shows Select all unchecked.
    if (boxes.isEmpty() || ticked == 0)
        ui.SelectAll->setCheckState(Qt::Unchecked);
    else if (ticked == boxes.size())
        ui.SelectAll->setCheckState(Qt::Checked);
    else
        ui.SelectAll->setCheckState(Qt::PartiallyChecked);
}

void ApplicationsView::selectAll()
{
    // The state is read after the click has moved it. The box is tristate, so a click on an
    // unchecked box lands on PartiallyChecked. That case ticks everything, and
    // updateSelectAllState then shows Checked.
    switch (ui.SelectAll->checkState()) {
    case Qt::PartiallyChecked:
        ui.SelectAll->setTristate(true);
        setAllChecked(true);
        break;
    case Qt::Unchecked:
        setAllChecked(false);
        break;
    case Qt::Checked:
        setAllChecked(true);
        break;
    }
    // Emitted once after the whole change, on top of each box's own stateChanged.
    emit signalCheckState();
}

void ApplicationsView::setAllChecked(bool checked)
{
    for (QCheckBox* box : currentBoxes())
        box->setChecked(checked);
    // Refreshes the page button's count and the Select all state after the bulk change.
    updateCheckedElements();
}

void ApplicationsView::unSelectAll() { setAllChecked(false); }

void ApplicationsView::selectFirstGroup()
{
    const QMap<QString, QWidget*> registry = widgets();
    // Visits every page once so each button's count text is set, then returns to the first.
    // pagesInitialized is still false here, so only the first button ends up disabled.
    for (const Page& page : pages) {
        if (QWidget* button = registry.value(page.buttonName)) {
            switchPageButtonClick(button);
            updateCheckedElements();
        }
    }
    if (!pages.empty())
        if (QWidget* first = registry.value(pages.front().buttonName))
            switchPageButtonClick(first);
    pagesInitialized = true;
}

void ApplicationsView::hideAllElementLists()
{
    for (const Page& page : pages)
        page.area->hide();
}

void ApplicationsView::languageChanged()
{
    retranslateWidgets(localizationManager);
    setWindowTitle(localizationManager->displayText(QStringLiteral("AplicationsWindowsTitle"), QString()));
    initOsCombobox();
}

void ApplicationsView::initOsCombobox()
{
    ui.ApplicationsOs->clear();
    // Fills the three entries in the current language and selects the second.
    for (const char* key : {"Osx32", "Osx64", "Osx32Andx64"})
        ui.ApplicationsOs->addItem(localizationManager->displayText(QLatin1String(key), QString()));
    ui.ApplicationsOs->setCurrentIndex(1);
}

void ApplicationsView::setViewModal(bool value) { setModal(value); }
void ApplicationsView::showView() { show(); }
void ApplicationsView::hideView() { hide(); }

int ApplicationsView::executeView()
{
    // Apply starts disabled each time the dialog is shown modally, until enableApplyButton is
    // called.
    disableApplyButton();
    return exec();
}

void ApplicationsView::enableApplyButton() { ui.Apply->setEnabled(true); }
void ApplicationsView::disableApplyButton() { ui.Apply->setEnabled(false); }

void ApplicationsView::clearView()
{
    // Deleting each page button and area also deletes the blocks, headers and boxes they own as Qt
    // children.
    for (QWidget* widget : createdWidgets) {
        widget->setParent(nullptr);
        delete widget;
    }
    createdWidgets.clear();
    pages.clear();
    // The fixed form widgets are registered again below, after the base clear.
    View::clearView();
    pageCount = 0;
    ui.SamplePageButton->hide();
    ui.SampleArea->hide();
    // With no current page, currentBoxes returns an empty list until a page is switched to.
    currentPageContent = nullptr;
    currentButtonName.clear();
    registerFormWidgets();
    pagesInitialized = false;
}
