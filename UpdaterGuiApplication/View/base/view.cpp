/*
 * Gives the base View empty defaults for the view interface methods, so each view overrides only
 * what it uses. It also keeps the name-to-widget registry that retranslateWidgets walks to give
 * each registered widget its text in the current language. setWidgetText chooses how to show a
 * text from the widget's exact class. helpLinkAddress builds a help page address from a language,
 * a topic and the build's version, and openHelpLink hands that address to the desktop to open.
 */
#include "base/view.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QWidget>

#include "larkspan/product_version.h"
#include "localisation/localization_manager.h"

const char* const kHelpSiteRoot = "https://help.quorvane.com/";

namespace {
// Comes from the product version header at build time and ends every help link.
const char* const kProgramVersion = LARKSPAN_VERSION_TEXT;
}

View::~View() = default;

void View::setReportFileCreatedText(const QString&) {}
void View::setReportFileModifiedText(const QString&) {}
void View::setReportFileSizeText(const QString&) {}
void View::setReportFileAccessedText(const QString&) {}
void View::registerWidget(QWidget*, const QString&) {}
void View::addApplicationGroup(const QString&) {}
void View::addGroupHeader(const QString&, const QString&) {}
void View::selectFirstGroup() {}
void View::setReportSizeValue(const QString&) {}
void View::setReportText(const QString&) {}
QString View::reportSizeValue() { return QStringLiteral(""); }
void View::applyButtonEnabled(bool) {}
void View::setTrayIconConfigurationEnabled(bool) {}
void View::disableProxyAuthentication() {}
void View::languageChanged() {}
void View::initTextArea() {}
void View::setViewModal(bool) {}
void View::showView() {}
void View::hideView() {}
// Without an override, executeView runs no loop and reports 1.
int View::executeView() { return 1; }
// Only forgets the names: the map holds plain pointers, so the widgets themselves are not
// destroyed.
void View::clearView() { m_widgets = QMap<QString, QWidget*>(); }

void View::setWidgetText(QWidget* widget, const QString& text)
{
    // A null widget is ignored.
    if (!widget)
        return;
    // Exact class names only: a subclass may lay out its text its own way.
    const QString className = QString::fromLatin1(widget->metaObject()->className());
    if (className == QLatin1String("QLabel")) {
        auto* label = static_cast<QLabel*>(widget);
        label->setText(text);
        // A wrapping label keeps the width its form gave it and takes the height its
        // text needs there; left to itself it would pick a narrower, taller shape.
        if (label->wordWrap())
            label->resize(label->width(), label->heightForWidth(label->width()));
        else
            label->adjustSize();
    } else if (className == QLatin1String("QCheckBox") || className == QLatin1String("QPushButton")
               || className == QLatin1String("QRadioButton")) {
        // Check boxes, push buttons and radio buttons all take their text through QAbstractButton;
        // widgets of any class not listed here keep their text.
        static_cast<QAbstractButton*>(widget)->setText(text);
    } else if (className == QLatin1String("QGroupBox")) {
        static_cast<QGroupBox*>(widget)->setTitle(text);
    }
}

void View::insertWidget(QWidget* widget, const QString& name)
{
    // A second insert under the same name replaces the earlier widget; one widget may still sit
    // under several names.
    m_widgets.insert(name, widget);
}

void View::retranslateWidgets(ILocalizationManager* localizationManager)
{
    if (!localizationManager)
        return;
    // The loop walks a copy, so an overridden setWidgetText that changes the registry cannot
    // invalidate its iterators.
    const QMap<QString, QWidget*> registry = m_widgets;
    for (auto it = registry.cbegin(); it != registry.cend(); ++it) {
        const QString text = localizationManager->text(it.key(), QString());
        // A name with no translation leaves the widget's current text alone.
        if (!text.isEmpty())
            setWidgetText(it.value(), text);
    }
}

QString helpLinkAddress(const QString& language, const char* topic)
{
    // Language and topic are appended unescaped; e.g. language "de" and topic "proxy" give the
    // root followed by "?hl=de&link=proxy&pid=lpx&version=" and then the version text.
    return QString::fromLatin1(kHelpSiteRoot) + QStringLiteral("?hl=") + language + QStringLiteral("&link=")
        + QString::fromUtf8(topic) + QStringLiteral("&pid=lpx") + QStringLiteral("&version=")
        + QString::fromLatin1(kProgramVersion);
}

void openHelpLink(const QString& language, const char* topic)
{
    // TolerantMode lets QUrl repair characters a strict parse would reject, such as a space in a
    // topic.
    QDesktopServices::openUrl(QUrl(helpLinkAddress(language, topic), QUrl::TolerantMode));
}
