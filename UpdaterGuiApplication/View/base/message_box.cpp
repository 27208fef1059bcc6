#include "base/message_box.h"

#include "base/form_helpers.h"
#include "localisation/localization_manager.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QMessageBox>
#include <QSpacerItem>

namespace {

// Room a title bar takes besides the text: the window icon, three buttons and margins.
constexpr int kTitleBarControls = 180;
// Window managers draw titles in a font of their own, often bold and larger than the
// program's: the title is measured in a bold font of this size at least.
constexpr int kTitleFontPixels = 16;

} // namespace

int titleWidth(const QMessageBox* box)
{
    QFont font = QApplication::font();
    font.setBold(true);
    if (font.pixelSize() < kTitleFontPixels)
        font.setPixelSize(kTitleFontPixels);
    return QFontMetrics(font).horizontalAdvance(box->windowTitle()) + kTitleBarControls;
}

void keepTitleVisible(QMessageBox* box)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid)
        return;
    grid->addItem(new QSpacerItem(titleWidth(box), 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0,
                  1, grid->columnCount());
}

void showFailureBox(ILocalizationManager* texts, const QString& text, const QString& details)
{
    QMessageBox box;
    box.setWindowIcon(QIcon(kSmallIconPath));
    box.setWindowTitle(kProductTitle);
    box.setIcon(QMessageBox::Warning);
    box.addButton(texts->displayText(QStringLiteral("Ok"), QString()), QMessageBox::AcceptRole);
    box.setText(text);
    box.setInformativeText(details);
    keepTitleVisible(&box);
    box.exec();
}
