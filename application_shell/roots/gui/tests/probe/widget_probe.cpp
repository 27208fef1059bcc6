// A style plugin for the end-to-end test: the program, started with
// QT_STYLE_OVERRIDE=larkspanprobe, draws with Fusion and writes what its windows
// show to the file named by LARKSPAN_PROBE_DUMP whenever that changes, so the test
// can read the widgets back and find where to click. Where no window manager is
// there to close a window, the test writes "close <window name>" lines to the file
// named by LARKSPAN_PROBE_ACT, which the probe takes and does. The program itself is
// unchanged.
#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QSaveFile>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStylePlugin>
#include <QTextBrowser>
#include <QTimeEdit>
#include <QTimer>
#include <QWidget>

namespace {

// Gives the text a widget shows, or an empty string for any other kind of widget. Spin boxes,
// which include time edits, give their displayed text. A progress bar gives its value as a number,
// so 42 becomes "42". A list gives its items joined by newlines.
QString shownText(const QWidget* widget)
{
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    if (auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->currentText();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget))
        return spin->text();
    if (auto* progress = qobject_cast<const QProgressBar*>(widget))
        return QString::number(progress->value());
    if (auto* list = qobject_cast<const QListWidget*>(widget)) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->item(i)->text();
        return items.join(QLatin1Char('\n'));
    }
    // A plain text edit is cut to its first 4000 characters. A text edit or text browser is cut to
    // its first 400.
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return plain->toPlainText().left(4000);
    if (auto* browser = qobject_cast<const QTextEdit*>(widget))
        return browser->toPlainText().left(400);
    return QString();
}

// The room the widget's text needs (width, height), or an empty size when nothing is
// to fit: a check box or radio button needs its indicator and text, a push button its
// size hint, a label its text on one line (or its wrapped height at its width).
QSize neededRoom(const QWidget* widget)
{
    // Rich text is left out because its markup would be measured by the font as if it were shown
    // text.
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty() || label->textFormat() == Qt::RichText)
            return QSize();
        const QRect room = label->contentsRect();
        // The frame is what the label's width spends outside its contents, plus both margins. For
        // example, width 200, contents 190 and margin 3 give 10 + 6 = 16.
        const int frame = label->width() - room.width() + 2 * label->margin();
        // A wrapping label asks only for height: width 0, and the height its text takes at the
        // label's current width.
        if (label->wordWrap())
            return QSize(0, label->heightForWidth(label->width()));
        // An unwrapped label needs its whole text on one line plus the frame, one font line high.
        return QSize(label->fontMetrics().horizontalAdvance(label->text()) + frame, label->fontMetrics().height());
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (button->text().isEmpty())
            return QSize();
        // A check box or radio button needs indicator + spacing + text. For example, 13 + 6 + 80
        // gives 99 pixels on one line.
        if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
            QStyleOptionButton option;
            option.initFrom(button);
            const QStyle* style = button->style();
            const bool check = qobject_cast<const QCheckBox*>(button) != nullptr;
            const int indicator = style->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth,
                                                     &option, button);
            const int spacing = style->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing,
                                                   &option, button);
            return QSize(indicator + spacing + button->fontMetrics().horizontalAdvance(button->text()),
                         button->fontMetrics().height());
        }
        // Any other button is measured by its size hint's width.
        return QSize(button->sizeHint().width(), button->fontMetrics().height());
    }
    return QSize();
}

// Turns one named widget into a JSON entry, with its position given relative to its top-level
// window rather than its parent.
QJsonObject describe(QWidget* widget, QWidget* window)
{
    const QPoint origin = widget->mapTo(window, QPoint(0, 0));
    QJsonObject entry{{QStringLiteral("name"), widget->objectName()},
                      {QStringLiteral("class"), QString::fromLatin1(widget->metaObject()->className())},
                      {QStringLiteral("visible"), widget->isVisible()},
                      {QStringLiteral("enabled"), widget->isEnabled()},
                      {QStringLiteral("x"), origin.x()},
                      {QStringLiteral("y"), origin.y()},
                      {QStringLiteral("width"), widget->width()},
                      {QStringLiteral("height"), widget->height()},
                      {QStringLiteral("text"), shownText(widget)},
                      {QStringLiteral("toolTip"), widget->toolTip()},
                      {QStringLiteral("styleSheet"), widget->styleSheet()}};
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        entry.insert(QStringLiteral("checked"), button->isChecked());
        // A button is reachable when a click on its middle lands on it.
        QWidget* hit = window->childAt(widget->mapTo(window, widget->rect().center()));
        entry.insert(QStringLiteral("reachable"), hit == widget || widget->isAncestorOf(hit));
    }
    // An empty size from neededRoom is QSize(), so "nothing to fit" is written as -1 by -1, while
    // a wrapped label writes width 0.
    const QSize needed = neededRoom(widget);
    entry.insert(QStringLiteral("neededWidth"), needed.width());
    entry.insert(QStringLiteral("neededHeight"), needed.height());
    return entry;
}

// Draws exactly as the wrapped base style does. Its only added work is a 100 ms timer that first
// carries out queued actions and then dumps the windows, so a window closed in a tick is already
// gone from that tick's dump.
class ProbeStyle : public QProxyStyle
{
public:
    explicit ProbeStyle(QStyle* base) : QProxyStyle(base)
    {
        m_path = qEnvironmentVariable("LARKSPAN_PROBE_DUMP");
        m_actions = qEnvironmentVariable("LARKSPAN_PROBE_ACT");
        // Without a dump path no timer starts, so the actions file is never read either.
        if (m_path.isEmpty())
            return;
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            act();
            dump();
        });
        m_timer.start();
    }

private:
    // Used both to match "close" commands and to name windows in the dump, so the test closes a
    // window by the same name it reads back.
    static QString nameOf(const QWidget* window)
    {
        // Message boxes have no object name; their class names them.
        return window->objectName().isEmpty() ? QString::fromLatin1(window->metaObject()->className())
                                              : window->objectName();
    }

    void act()
    {
        QFile file(m_actions);
        // No actions path or no file yet simply means nothing to do this tick.
        if (m_actions.isEmpty() || !file.open(QIODevice::ReadOnly))
            return;
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The file is removed before its lines are carried out, so each command runs once. Lines
        // written between the read and the removal are lost.
        file.remove();
        for (const QByteArray& line : lines) {
            if (!line.startsWith("close "))
                continue;
            // Skips the six characters of "close ". Every visible top-level window with that name
            // is closed, not just the first.
            const QString name = QString::fromUtf8(line.mid(6).trimmed());
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->isVisible() && nameOf(window) == name)
                    window->close();
            }
        }
    }

    void dump()
    {
        QJsonArray windows;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // Hidden top-level windows, such as a main window closed to the tray, are left out of
            // the dump entirely.
            if (!window->isVisible())
                continue;
            QJsonArray widgets;
            for (QWidget* child : window->findChildren<QWidget*>()) {
                // Only widgets with an object name are described, since the test finds widgets by
                // name.
                if (!child->objectName().isEmpty())
                    widgets.append(describe(child, window));
            }
            const QRect frame = window->geometry();
            const QString name = nameOf(window);
            windows.append(QJsonObject{{QStringLiteral("name"), name},
                                       {QStringLiteral("title"), window->windowTitle()},
                                       {QStringLiteral("winId"), QString::number(window->effectiveWinId())},
                                       {QStringLiteral("x"), frame.x()},
                                       {QStringLiteral("y"), frame.y()},
                                       {QStringLiteral("width"), frame.width()},
                                       {QStringLiteral("height"), frame.height()},
                                       {QStringLiteral("modal"), window == QApplication::activeModalWidget()},
                                       {QStringLiteral("widgets"), widgets}});
        }
        const QByteArray content = QJsonDocument(QJsonObject{{QStringLiteral("windows"), windows}}).toJson();
        // An unchanged dump is not rewritten. m_last is set only after a successful commit, so a
        // failed write is tried again on the next tick.
        if (content == m_last)
            return;
        // QSaveFile writes to a temporary file and renames it on commit, so the test never reads a
        // half-written dump.
        QSaveFile file(m_path);
        if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
            m_last = content;
    }

    QString m_path;
    QString m_actions;
    QTimer m_timer;
    QByteArray m_last;
};

} // namespace

// Loaded through QT_PLUGIN_PATH. It supplies the style only when QT_STYLE_OVERRIDE names it.
class ProbeStylePlugin : public QStylePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "widget_probe.json")
public:
    QStyle* create(const QString& key) override
    {
        // The key is compared without regard to case. Any other style name gets no style from this
        // plugin.
        if (key.compare(QLatin1String("larkspanprobe"), Qt::CaseInsensitive) != 0)
            return nullptr;
        // The proxy takes ownership of the Fusion style it wraps.
        return new ProbeStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
};

#include "widget_probe.moc"
