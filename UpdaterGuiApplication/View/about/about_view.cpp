/*
 * Builds a fixed-size About dialog in code and wraps it as a view. AboutClass::setupUi creates
 * every child widget with absolute geometry and per-object style sheets, and sets placeholder
 * texts. AboutView runs that setup, connects the language signal and the two link buttons, and
 * throws if any connection fails. It registers six widgets by object name for translation. On each
 * languageChanged it retranslates those widgets, sets the window title and puts the build text
 * into the label that holds the placeholder. The view methods map straight onto QDialog calls, and
 * the link buttons open help pages for the current language.
 */
#include "about/about_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "exceptions/exceptions.h"
#include "larkspan/product_version.h"
#include "localisation/localization_manager.h"

namespace {

// Shown only from languageChanged; until that runs, the label keeps its placeholder from setupUi.
const QString kBuildNumber = QStringLiteral(LARKSPAN_VERSION_TEXT);

QString linkStyle(const QString& name)
{
    // Each rule is scoped by the object name through %1, so the rule reaches only that one widget
    // and not its children.
    return QStringLiteral("#%1\n{\nborder: none;\ntext-align: center;\nfont: 12px \"Tahoma\";\ncolor: rgb(0, 0, 255);\n"
                          "text-decoration: underline;\n}\n#%1:hover\n{\ntext-decoration: none;\n}\n"
                          "#%1:disabled\n{\ncolor: rgb(175, 175, 175);\ntext-decoration: underline;\n}")
        .arg(name);
}

QString blackStyle(const QString& name, bool bold = false)
{
    // When bold is false, %2 is empty and the font shorthand keeps the default weight; every call
    // in this file leaves it false.
    return QStringLiteral("#%1\n{\nfont: %2 12px \"Tahoma\", \"Suns\";\ncolor: rgb(0,0,0);\n}")
        .arg(name, bold ? QStringLiteral("bold") : QString());
}

// Used for the header and footer strips; the background image is pinned to the right-top corner of
// the frame.
QFrame* banner(QDialog* dialog, const char* name, int x, int y, int w, int h)
{
    auto* frame = new QFrame(dialog);
    frame->setObjectName(QLatin1String(name));
    frame->setGeometry(x, y, w, h);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Plain);
    frame->setStyleSheet(QStringLiteral("#%1\n{\nbackground-image: url(:/Backgrounds/UPD_Images/footer_backgound_long.png);\n"
                                        "background-position: right top;\n}")
                             .arg(QLatin1String(name)));
    return frame;
}

QFrame* horizontalLine(QDialog* dialog, const char* name, int x, int y, int w, int h)
{
    auto* frame = new QFrame(dialog);
    frame->setObjectName(QLatin1String(name));
    frame->setGeometry(x, y, w, h);
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Plain);
    return frame;
}

}  // namespace

void AboutClass::setupUi(QDialog* dialog)
{
    // A name set by the caller is kept, but the white background rule below only matches the name
    // AboutClass.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("AboutClass"));
    dialog->resize(420, 320);
    dialog->setMinimumSize(420, 320);
    // Equal minimum, maximum and initial sizes make the dialog 420x320 and not resizable.
    dialog->setMaximumSize(420, 320);
    dialog->setContextMenuPolicy(Qt::CustomContextMenu);
    dialog->setAcceptDrops(false);
    dialog->setWhatsThis(QString());
    dialog->setAutoFillBackground(false);
    dialog->setStyleSheet(QStringLiteral("#AboutClass\n{\nbackground-color: #FFFFFF;\n}"));
    dialog->setSizeGripEnabled(false);
    dialog->setModal(false);

    layoutWidget = new QWidget(dialog);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    // This row covers the same 33-pixel strip as the Footer banner, so their stacking order
    // matters.
    layoutWidget->setGeometry(0, 288, 421, 33);
    auto* hboxLayout = new QHBoxLayout(layoutWidget);
    hboxLayout->setObjectName(QStringLiteral("hboxLayout"));
    hboxLayout->setSpacing(0);
    hboxLayout->setContentsMargins(0, 0, 0, 0);
    hboxLayout->addItem(new QSpacerItem(131, 31, QSizePolicy::Expanding, QSizePolicy::Minimum));
    Ok = new QPushButton(layoutWidget);
    Ok->setObjectName(QStringLiteral("Ok"));
    Ok->setMinimumSize(100, 23);
    // 16777215 is Qt's widget size maximum, so only the height is pinned at 23.
    Ok->setMaximumSize(16777215, 23);
    Ok->setSizeIncrement(0, 0);
    hboxLayout->addWidget(Ok);
    hboxLayout->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));

    verticalLayoutWidget = new QWidget(dialog);
    verticalLayoutWidget->setObjectName(QStringLiteral("verticalLayoutWidget"));
    verticalLayoutWidget->setGeometry(10, 60, 401, 177);
    auto* verticalLayout = new QVBoxLayout(verticalLayoutWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(10);
    verticalLayout->setSizeConstraint(QLayout::SetDefaultConstraint);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    QFont labelsFont;
    labelsFont.setFamily(QStringLiteral("Tahoma,Suns"));
    // Both labels get the same setup through their member addresses; names and styles follow after
    // the loop.
    for (QLabel** target : {&labelAbout, &labelCredits}) {
        auto* text = new QLabel(verticalLayoutWidget);
        text->setMaximumWidth(400);
        text->setFont(labelsFont);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setWordWrap(true);
        text->setMargin(0);
        verticalLayout->addWidget(text);
        *target = text;
    }
    labelAbout->setObjectName(QStringLiteral("labelAbout"));
    labelCredits->setObjectName(QStringLiteral("labelCredits"));
    labelAbout->setStyleSheet(blackStyle(QStringLiteral("labelAbout")));
    labelCredits->setStyleSheet(blackStyle(QStringLiteral("labelCredits")));

    horizontalLayoutWidget = new QWidget(dialog);
    horizontalLayoutWidget->setObjectName(QStringLiteral("horizontalLayoutWidget"));
    horizontalLayoutWidget->setGeometry(10, 30, 401, 31);
    auto* horizontalLayout = new QHBoxLayout(horizontalLayoutWidget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(2);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    labelBuild = new QLabel(horizontalLayoutWidget);
    labelBuild->setObjectName(QStringLiteral("labelBuild"));
    labelBuild->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    labelBuild->setStyleSheet(blackStyle(QStringLiteral("labelBuild")));
    label = new QLabel(horizontalLayoutWidget);
    label->setObjectName(QStringLiteral("label"));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    label->setStyleSheet(blackStyle(QStringLiteral("label")));
    horizontalLayout->addWidget(labelBuild);
    horizontalLayout->addWidget(label);
    horizontalLayout->addItem(new QSpacerItem(312, 28, QSizePolicy::Expanding, QSizePolicy::Minimum));

    ButtonForum = new QPushButton(dialog);
    ButtonForum->setObjectName(QStringLiteral("ButtonForum"));
    ButtonForum->setGeometry(10, 245, 401, 20);
    ButtonForum->setCursor(Qt::PointingHandCursor);
    ButtonForum->setStyleSheet(linkStyle(QStringLiteral("ButtonForum")));
    ButtonBase = new QPushButton(dialog);
    ButtonBase->setObjectName(QStringLiteral("ButtonBase"));
    ButtonBase->setGeometry(10, 265, 401, 20);
    ButtonBase->setCursor(Qt::PointingHandCursor);
    ButtonBase->setStyleSheet(linkStyle(QStringLiteral("ButtonBase")));

    Footer = banner(dialog, "Footer", -1, 288, 421, 33);
    // Later siblings paint on top, so label_ProductName, made after Header, shows over the banner.
    line = horizontalLine(dialog, "line", 0, 287, 420, 2);
    line_2 = horizontalLine(dialog, "line_2", 0, 29, 420, 2);
    Header = banner(dialog, "Header", 0, 0, 421, 31);
    label_ProductName = new QLabel(dialog);
    label_ProductName->setObjectName(QStringLiteral("label_ProductName"));
    label_ProductName->setGeometry(10, 0, 401, 31);
    label_ProductName->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    label_ProductName->setStyleSheet(
        QStringLiteral("#label_ProductName\n{\nfont: bold 12px \"Tahoma\";\ncolor: rgb(255,255,255);\n}"));

    // These English texts are only the starting values; labels in the registry are retranslated in
    // languageChanged.
    dialog->setWindowTitle(QStringLiteral("Dialog"));
    Ok->setText(QStringLiteral("OK"));
    labelAbout->setText(QStringLiteral("This program is protected by copyright law and international treaties."));
    labelCredits->setText(QStringLiteral("Digital signatures are verified with a third-party library."));
    labelBuild->setText(QStringLiteral("Build:"));
    label->setText(QStringLiteral("$WCVER$"));
    ButtonForum->setText(QStringLiteral("Forum"));
    ButtonBase->setText(QStringLiteral("Knowledge base"));
    label_ProductName->setText(QStringLiteral("Quorvane Larkspan"));
    // The footer strip is made after the button row and would cover OK.
    layoutWidget->raise();
    dialog->setToolTip(QString());
    dialog->setStatusTip(QString());
    dialog->setAccessibleName(QString());
    dialog->setAccessibleDescription(QString());

    // OK accepts the dialog, which ends exec() in executeView with the accepted result.
    QObject::connect(Ok, SIGNAL(clicked()), dialog, SLOT(accept()));
    // Also hooks up any dialog slot named on_<object>_<signal>.
    QMetaObject::connectSlotsByName(dialog);
}

AboutView::AboutView(ILocalizationManager* localizationManager)
    : QDialog(nullptr), localizationManager(localizationManager)
{
    ui.setupUi(this);
    // Removes the title-bar help button that a QDialog gets by default.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // Each connect call comes before && connected, so it still runs after an earlier failure, and
    // a single failure is enough to throw.
    bool connected = static_cast<bool>(connect(localizationManager, SIGNAL(languageChanged()), this, SLOT(languageChanged())));
    connected = static_cast<bool>(connect(ui.ButtonForum, SIGNAL(clicked()), this, SLOT(openForum()))) && connected;
    connected = static_cast<bool>(connect(ui.ButtonBase, SIGNAL(clicked()), this, SLOT(openKnowledgeBase()))) && connected;
    if (!connected)
        throw RuntimeInitializationException("View signals initialize failed");

    // Only these six go into the registry; label, label_ProductName and the frames are left out of
    // retranslation.
    for (QWidget* widget : std::initializer_list<QWidget*>{ui.labelAbout, ui.labelCredits, ui.Ok, ui.labelBuild,
                                                           ui.ButtonForum, ui.ButtonBase})
        insertWidget(widget, widget->objectName());

    // The family and pixel size are overwritten right away, so the labels end up with MS Shell Dlg
    // 2 at 12 px, replacing the font from setupUi.
    QFont font(QStringLiteral("Tahoma"), 12);
    font.setFamily(QStringLiteral("MS Shell Dlg 2"));
    font.setPixelSize(12);
    ui.labelAbout->setFont(font);
    ui.labelCredits->setFont(font);
    setWindowIcon(QIcon(QStringLiteral(":/Icons/UPD_Images/ico_update_16.png")));
}

void AboutView::languageChanged()
{
    retranslateWidgets(localizationManager);
    setWindowTitle(localizationManager->displayText(QStringLiteral("AboutWindowTitle"), QString()));
    // Set after retranslation so the build text is what remains in this label.
    ui.label->setText(kBuildNumber);
}

void AboutView::setViewModal(bool value) { setModal(value); }
void AboutView::showView() { show(); }
void AboutView::hideView() { hide(); }
// Blocks until the dialog closes and returns QDialog's result, accepted when OK is pressed.
int AboutView::executeView() { return exec(); }

// Both link buttons pass the current language with a page key, so the opened page follows the
// active language.
void AboutView::openKnowledgeBase() { openHelpLink(localizationManager->language(), "kb"); }
void AboutView::openForum() { openHelpLink(localizationManager->language(), "forum"); }
