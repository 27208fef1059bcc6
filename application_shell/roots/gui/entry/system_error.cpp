/*
 * Turns exceptions into display text and builds the program's message boxes. currentExceptionText
 * rethrows the active exception to pick a text by its type, handing framework exceptions to
 * frameworkExceptionText. Both box makers share makeBox and give ownership to the caller;
 * showSystemError shows one modally and deletes it.
 */
#include "entry/system_error.h"

#include "base/message_box.h"
#include "exceptions/exceptions.h"

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/types/text_conversion.h"

#include <QIcon>
#include <QMessageBox>

#include <exception>
#include <memory>
#include <sstream>

QString frameworkExceptionText(const yla::Exception& e)
{
    const yla::wstring_t description = e.GetDescription();
    yla::string_t narrow;
    // The converted text is used only on success, and is read as UTF-8.
    if (yla::WideToMultibyte(description.data(), description.size(), narrow) == yla::sOk)
        return QString::fromUtf8(narrow.data(), static_cast<int>(narrow.size()));
    // The locale cannot hold the text: show it as it is rather than nothing.
    return QString::fromUtf16(description.data(), static_cast<int>(description.size()));
}

QString currentExceptionText()
{
    try {
        // Rethrows the exception being handled so the clauses below pick its text; with none
        // active, std::terminate is called.
        throw;
    } catch (const IORangeException& e) {
        // Caught ahead of the framework clause, so this type is printed through its own print.
        std::ostringstream out;
        e.print(out);
        return QString::fromUtf8(out.str().c_str());
    } catch (const yla::Exception& e) {
        return frameworkExceptionText(e);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

namespace {

QMessageBox* makeBox(const char* icon, const QString& text, const QString& informativeText)
{
    // Owned by a unique_ptr until release, so a throw from any setter deletes the box.
    auto box = std::make_unique<QMessageBox>();
    box->setWindowIcon(QIcon(QString::fromLatin1(icon)));
    box->setWindowTitle(QStringLiteral("Quorvane Larkspan"));
    box->setText(text);
    box->setInformativeText(informativeText);
    box->setStandardButtons(QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    keepTitleVisible(box.get());
    return box.release();
}

} // namespace

QMessageBox* makeSystemErrorBox(const QString& error)
{
    return makeBox(":/Icons/UPD_Images/ico_update_48.png", QStringLiteral("Larkspan system error occured"), error);
}

QMessageBox* makeAnotherProgramBox()
{
    return makeBox(":/Icons/UPD_Images/ico_update_16.png",
                   QStringLiteral("Another Larkspan program is running on this installation"),
                   QStringLiteral("Start Larkspan again once it has ended."));
}

void showSystemError(const QString& error)
{
    // Deleted once exec returns.
    std::unique_ptr<QMessageBox> box(makeSystemErrorBox(error));
    box->exec();
}
