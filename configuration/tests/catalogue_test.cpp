/*
 * Exercises the catalogue path from XML to model. XmlParser::load reads a device and refuses bad
 * or oversized documents, keeping a message, line and column. parse then yields a pair: the first
 * list holds the fidgeties update items, and the second holds pages of groups of elements.
 * UpdaterConfigurationFile reads a shipped file or an override set on it, and
 * chooseConfigurationFiles picks the fixed or the usual file names. UpdaterConfigurationLoader
 * fills a model's maps and adds one component selection per element.
 */
#include "catalogue/configuration_files_choice.h"
#include "catalogue/updater_configuration_file.h"
#include "catalogue/updater_configuration_loader.h"
#include "catalogue/xml_parser.h"
#include "exceptions/exceptions.h"
#include "settings/updater_configuration_model.h"
#include "test_files.h"

#include <QBuffer>

namespace {

// The sample has an element with two names and two updates blocks, and an element whose component
// sits directly on it. It also has an element wrapped in an unknown tag, a page whose name comes
// after a comment, and a group whose name comes after another tag. Last come three fidgeties items
// across two blocks.
const QByteArray catalogueXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<main>
  <page>
    <name>Home</name>
    <group>
      <name>Antivirus</name>
      <element>
        <name>first</name>
        <name>KAV</name>
        <version>8.0</version>
        <updates><tree>index/a.xml</tree><component>AVS;CORE</component></updates>
        <updates><component>X</component><component>BLST</component><tree>t1</tree><tree>index/b.xml</tree></updates>
      </element>
      <element>
        <name>KIS</name>
        <component>KIS;SUPD</component>
      </element>
      <other><element><name>hidden</name></element></other>
    </group>
  </page>
  <page><!-- comment --><name>Late</name><group><x/><name>G</name><element><name>KAV</name><version>9</version></element></group></page>
  <fidgeties><updates><tree>index/a.xml</tree><component>CORE</component></updates></fidgeties>
  <fidgeties><updates><component>Z</component><tree>index/b.xml</tree></updates>
             <updates><tree>index/a.xml</tree><component>AVS</component></updates></fidgeties>
</main>
)";

CatalogueContent parseText(const QByteArray& xml)
{
    QBuffer buffer;
    buffer.setData(xml);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(buffer.size()); // load rewinds the device
    XmlParser parser;
    // load, which throws on a bad document, must come before parse.
    parser.load(&buffer);
    return parser.parse();
}

template <typename Exception>
std::string errorOf(const QByteArray& xml)
{
    // An exception of any other type leaves this helper and fails the test; a document that parses
    // gives "no exception".
    try {
        parseText(xml);
    } catch (const Exception& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST(CatalogueParser, ReadsPagesGroupsElementsAndFidgetiesInFileOrder)
{
    const CatalogueContent content = parseText(catalogueXml);
    ASSERT_EQ(content.second.size(), 2);
    const CataloguePage& home = content.second.at(0);
    EXPECT_EQ(home.name, QStringLiteral("Home"));
    ASSERT_EQ(home.groups.size(), 1);
    EXPECT_EQ(home.groups.at(0).name, QStringLiteral("Antivirus"));
    // The element inside the unknown other tag is skipped, so the group keeps two elements.
    ASSERT_EQ(home.groups.at(0).elements.size(), 2);

    const CatalogueElement& kav = home.groups.at(0).elements.at(0);
    EXPECT_EQ(kav.name, QStringLiteral("KAV")); // the later name wins
    EXPECT_EQ(kav.version, QStringLiteral("8.0"));
    // Each updates block gives one item, with the element's own item last. Within a block, a later
    // tree or component replaces an earlier one: t1 then index/b.xml gives index/b.xml, and X then
    // BLST gives BLST.
    ASSERT_EQ(kav.updates.size(), 3);
    EXPECT_EQ(kav.updates.at(0).tree, QStringLiteral("index/a.xml"));
    EXPECT_EQ(kav.updates.at(0).component, QStringLiteral("AVS;CORE"));
    EXPECT_EQ(kav.updates.at(1).tree, QStringLiteral("index/b.xml"));
    EXPECT_EQ(kav.updates.at(1).component, QStringLiteral("BLST"));
    EXPECT_TRUE(kav.updates.at(2).tree.isEmpty()); // the element's own, empty item
    EXPECT_TRUE(kav.updates.at(2).component.isEmpty());

    // With no updates block, the element's own item alone carries the component text, and a
    // missing version stays empty.
    const CatalogueElement& kis = home.groups.at(0).elements.at(1);
    ASSERT_EQ(kis.updates.size(), 1);
    EXPECT_EQ(kis.updates.at(0).component, QStringLiteral("KIS;SUPD"));
    EXPECT_TRUE(kis.version.isEmpty());

    // A name that is not the first child does not count.
    const CataloguePage& late = content.second.at(1);
    EXPECT_TRUE(late.name.isEmpty());
    EXPECT_TRUE(late.groups.at(0).name.isEmpty());

    // The fidgeties items follow file order across both blocks: the first block's one, then the
    // second block's two.
    ASSERT_EQ(content.first.size(), 3);
    EXPECT_EQ(content.first.at(0).component, QStringLiteral("CORE"));
    EXPECT_EQ(content.first.at(1).tree, QStringLiteral("index/b.xml"));
    EXPECT_EQ(content.first.at(1).component, QStringLiteral("Z"));
    EXPECT_EQ(content.first.at(2).component, QStringLiteral("AVS"));
}

TEST(CatalogueParser, EmptyMainGivesEmptyLists)
{
    const CatalogueContent content = parseText("<main/>");
    EXPECT_TRUE(content.first.isEmpty());
    EXPECT_TRUE(content.second.isEmpty());
}

TEST(CatalogueParser, BadDocumentsRaiseTheirTexts)
{
    // Root names are matched exactly, so a capitalised or other root raises an ArgumentException.
    // Text that is not well-formed XML, an empty document included, fails at load with a
    // runtime_error.
    EXPECT_EQ(errorOf<ArgumentException>("<Main/>"), "Initialization XML file error");
    EXPECT_EQ(errorOf<ArgumentException>("<root><page/></root>"), "Initialization XML file error");
    EXPECT_EQ(errorOf<std::runtime_error>("<main><page></main>"), "Cannot load configuration file");
    EXPECT_EQ(errorOf<std::runtime_error>(""), "Cannot load configuration file");

    XmlParser parser;
    QBuffer buffer;
    // The tag left open before a newline makes load fail; the parser keeps a message and a
    // positive line for the caller.
    buffer.setData("<main>\n<oops\n</main>");
    buffer.open(QIODevice::ReadOnly);
    EXPECT_THROW(parser.load(&buffer), std::runtime_error);
    EXPECT_FALSE(parser.errorMessage().isEmpty());
    EXPECT_GT(parser.errorLine(), 0);
}

// A hostile catalogue nested far deeper than any real one is refused as a bad
// document instead of running the reader out of stack; the limit itself loads.
TEST(CatalogueParser, NestingIsLimited)
{
    // depth counts main and page as levels one and two, then adds depth minus two nested x
    // elements; depth 5 gives main, page and three x, five levels.
    const auto nested = [](int depth) {
        QByteArray xml = "<main><page><name>P</name>";
        for (int i = 2; i < depth; ++i)
            xml += "<x>";
        for (int i = 2; i < depth; ++i)
            xml += "</x>";
        return xml + "</page></main>";
    };
    EXPECT_NO_THROW(parseText(nested(XmlParser::MaxNestingDepth)));

    for (const QByteArray& deep : {nested(XmlParser::MaxNestingDepth + 1), nested(40000),
                                   QByteArray("<main>") + QByteArray(40000 * 3, 'x').replace("xxx", "<a>")}) {
        XmlParser parser;
        QBuffer buffer;
        buffer.setData(deep);
        buffer.open(QIODevice::ReadOnly);
        try {
            parser.load(&buffer);
            ADD_FAILURE() << "loaded " << deep.size() << " bytes";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot load configuration file");
        }
        EXPECT_EQ(parser.errorMessage(), QStringLiteral("Nesting level too deep."));
        EXPECT_EQ(parser.errorLine(), 1);
    }
}

namespace {

// `count` attributes, or namespace declarations, with distinct names.
QByteArray attributes(int count, const char* prefix = "a")
{
    // attributes(2) gives " a0='0' a1='1'"; with the prefix "xmlns:n" the same loop writes
    // namespace declarations.
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += ' ' + QByteArray(prefix) + QByteArray::number(i) + "='" + QByteArray::number(i) + '\'';
    return out;
}

QByteArray repeated(const QByteArray& piece, int count)
{
    QByteArray out;
    out.reserve(piece.size() * count);
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

// The refusal as "<message> <line>:<column>", or "loaded".
std::string refusalOf(const QByteArray& xml)
{
    // Unlike parseText, the device is read from its start and parse runs too. A refusal must carry
    // the general text, and its own message, line and column are then read from the parser.
    QBuffer buffer;
    buffer.setData(xml);
    buffer.open(QIODevice::ReadOnly);
    XmlParser parser;
    try {
        parser.load(&buffer);
        parser.parse();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot load configuration file");
        return QStringLiteral("%1 %2:%3")
            .arg(parser.errorMessage())
            .arg(parser.errorLine())
            .arg(parser.errorColumn())
            .toStdString();
    }
    return "loaded";
}

} // namespace

// A hostile catalogue costs the readers time in the square of an element's
// attributes, or in namespace declarations times elements, and memory for
// every node: past the bounds it is refused before they run, with the node
// that passes. At them it loads.
TEST(CatalogueParser, AttributesAndNodesAreBoundedBeforeReading)
{
    const int attributeBound = XmlParser::MaxAttributes;
    const struct
    {
        const char* what;
        QByteArray xml;
        std::string refusal;
    } cases[] = {
        {"attributes at the bound", "<main" + attributes(attributeBound) + "/>", "loaded"},
        {"one attribute more", "<main>\n  <page" + attributes(attributeBound + 1) + "/></main>",
         "Too many attributes in the document. 2:3"},
        {"attributes of all elements add up",
         "<main" + attributes(attributeBound - 1) + ">\n<page><name" + attributes(2) + "/></page></main>",
         "Too many attributes in the document. 2:7"},
        {"a hundred thousand attributes", "<main" + attributes(100000) + "/>",
         "Too many attributes in the document. 1:1"},
        {"namespace declarations are attributes", "<main" + attributes(attributeBound, "xmlns:n") + "><page/></main>",
         "loaded"},
        {"'=' and '>' in quoted values, '=' in text",
         "<main a='" + QByteArray(1000, '=') + "' b=\">" + QByteArray(1000, '=') + "\">" + QByteArray(1000, '=') +
             "</main>",
         "loaded"},
        {"nodes at the bound", "<main>" + repeated("<x/>", XmlParser::MaxNodes - 1) + "</main>", "loaded"},
        {"one element more", "<main>" + repeated("<x/>", XmlParser::MaxNodes) + "</main>",
         "Too many nodes in the document. 1:" + std::to_string(7 + (XmlParser::MaxNodes - 1) * 4)},
        {"comments and instructions are nodes",
         "<main>\n" + repeated("<!---->", XmlParser::MaxNodes / 2) + "\n" + repeated("<?p?>", XmlParser::MaxNodes / 2) +
             "</main>",
         "Too many nodes in the document. 3:" + std::to_string(1 + (XmlParser::MaxNodes / 2 - 1) * 5)},
        // Declared entities would make nodes and attributes no count of the text shows.
        {"entities", "<!DOCTYPE main [<!ENTITY e '<x/><x/>'>]>\n<main>&e;</main>",
         "Entity and attribute list declarations are not read. 1:17"},
        {"attribute lists", "<!DOCTYPE main [\n<!ATTLIST main a CDATA 'x'>]><main/>",
         "Entity and attribute list declarations are not read. 2:1"},
        {"a document type without them", "<!DOCTYPE main [<!ELEMENT main ANY>]><main/>", "loaded"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusalOf(c.xml), c.refusal) << c.what;
}

// The readers see the characters the checks saw, decoded as Qt's readers do.
TEST(CatalogueParser, ReadsTheEncodingTheFileDeclares)
{
    // The declared Latin-1 byte for the accented letter reaches the name as the same character
    // that a UTF-8 file with a byte-order mark gives.
    const QByteArray latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?><main><page><name>Caf\xe9</name></page></main>";
    EXPECT_EQ(parseText(latin1).second.at(0).name, QStringLiteral("Caf\u00e9"));
    const QByteArray utf8 = "\xef\xbb\xbf<main><page><name>Caf\xc3\xa9</name></page></main>";
    EXPECT_EQ(parseText(utf8).second.at(0).name, QStringLiteral("Caf\u00e9"));
    QByteArray utf16 = "\xff\xfe";
    // A zero after each ASCII byte, behind the FF FE mark, spells the document in little-endian
    // UTF-16.
    for (char c : QByteArray("<main><page><name>Cafe</name></page></main>"))
        utf16 += QByteArray(1, c) + '\0';
    EXPECT_EQ(parseText(utf16).second.at(0).name, QStringLiteral("Cafe"));
    // A wide file hides nothing from the counts.
    QByteArray wide = "\xff\xfe";
    for (char c : "<main" + attributes(XmlParser::MaxAttributes + 1) + "/>")
        wide += QByteArray(1, c) + '\0';
    // The attribute count runs on decoded characters, so the wide form is refused at 1:1 just as
    // the narrow one is.
    EXPECT_EQ(refusalOf(wide), "Too many attributes in the document. 1:1");

    // An encoding Qt does not know is refused at load, with its name in the message.
    EXPECT_EQ(refusalOf("<?xml version='1.0' encoding='no-such-code'?><main/>"),
              "Encoding no-such-code is unsupported 1:45");
    // A lone lead byte with no continuation is refused as badly encoded, and that refusal reports
    // line and column 0.
    EXPECT_EQ(refusalOf("<main><page><name>\xc3</name></page></main>"), "Encountered incorrectly encoded content. 0:0");
}

// The override is read until clearOverride removes it, and clearOverride tells whether there was
// one. validate answers false, without throwing, for broken, wrong-rooted or absent files. A
// missing shipped file reads as empty, while a broken override throws. The fixed variant ignores
// any override, validates every file and has nothing to clear.
TEST(CatalogueFile, ReadsTheOverrideUntilClearedAndValidatesWithoutThrowing)
{
    TestFolder folder;
    const QString shipped = folder.write("updater.xml", "<main><page><name>Shipped</name></page></main>");
    const QString delivered = folder.write("new.xml", "<main><page><name>Delivered</name></page></main>");
    const QString broken = folder.write("broken.xml", "<main>");
    const QString wrongRoot = folder.write("wrong.xml", "<Main/>");

    UpdaterConfigurationFile file(shipped);
    EXPECT_EQ(file.readPages().at(0).name, QStringLiteral("Shipped"));
    EXPECT_FALSE(file.clearOverride());
    file.setOverrideFileName(delivered);
    EXPECT_EQ(file.readPages().at(0).name, QStringLiteral("Delivered"));
    EXPECT_TRUE(file.clearOverride());
    EXPECT_EQ(file.readCatalogue().second.at(0).name, QStringLiteral("Shipped"));

    EXPECT_TRUE(file.validate(delivered));
    EXPECT_FALSE(file.validate(broken));
    EXPECT_FALSE(file.validate(wrongRoot));
    EXPECT_FALSE(file.validate(folder.path("absent.xml")));

    file.setOverrideFileName(broken);
    EXPECT_THROW(file.readCatalogue(), std::runtime_error);

    UpdaterConfigurationFile missing(folder.path("absent.xml"));
    EXPECT_TRUE(missing.readCatalogue().first.isEmpty());
    EXPECT_TRUE(missing.readPages().isEmpty());

    FixedUpdaterConfigurationFile fixed(shipped);
    fixed.setOverrideFileName(delivered);
    EXPECT_EQ(fixed.readPages().at(0).name, QStringLiteral("Shipped"));
    EXPECT_TRUE(fixed.validate(broken));
    EXPECT_FALSE(fixed.clearOverride());
}

TEST(ConfigurationFilesChoice, FixedPairOnlyWhenBothFixedFilesExist)
{
    struct Case
    {
        bool fixedCatalogue;
        bool fixedProducts;
        bool expectFixed;
    };
    // Only the fourth case, with both fixed files present, picks the fixed names; the interface
    // file's name never changes.
    for (const Case& c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
                          Case{true, true, true}}) {
        TestFolder folder;
        if (c.fixedCatalogue)
            folder.write("updater_fixed.xml", "<main/>");
        if (c.fixedProducts)
            folder.write("locale_products_fixed.ini", "");
        const ConfigurationFilesChoice choice = chooseConfigurationFiles(folder.dir());
        EXPECT_EQ(choice.fixed, c.expectFixed);
        EXPECT_EQ(choice.catalogueFile,
                  folder.dir() + (c.expectFixed ? "/updater_fixed.xml" : "/updater.xml"));
        EXPECT_EQ(choice.localization.productsFile,
                  folder.dir() + (c.expectFixed ? "/locale_products_fixed.ini" : "/locale_products.ini"));
        EXPECT_EQ(choice.localization.uiFile, folder.dir() + "/locale_ui.ini");
    }
}

// From the sample come three selections: two on the first page and one on the later page, with the
// element in the unknown tag left out. There is one dynamic property per distinct element name. A
// later element of the same name replaces the earlier map entry and property, so the map holds
// version 9 and the property points at the third selection.
TEST(ConfigurationLoader, FillsMapsAndOneSelectionPerElement)
{
    TestFolder folder;
    UpdaterConfigurationFile file(folder.write("updater.xml", catalogueXml));
    UpdaterConfigurationLoader loader(&file);
    UpdaterConfigurationModel model;
    model.fidgetyMap().insert("kept", "old");
    loader.load(&model);

    ComponentSettings* components = model.componentSettings();
    ASSERT_EQ(components->selections().size(), 3);
    EXPECT_EQ(components->selections().at(0)->group, QStringLiteral("Antivirus"));
    EXPECT_EQ(components->selections().at(0)->page, QStringLiteral("Home"));
    EXPECT_EQ(components->dynamicPropertyNames(), QList<QByteArray>({"KAV", "KIS"}));
    // The later KAV wins the map entry and the property.
    EXPECT_EQ(model.catalogueMap().value("KAV").first, QStringLiteral("9"));
    EXPECT_EQ(BindableObject::fromVariant(components->property("KAV")), &components->selections().at(2)->selected);
    EXPECT_FALSE(components->selections().at(2)->selected.value());
    // The second element's entry holds its single update item.
    EXPECT_EQ(model.catalogueMap().value("KIS").second.size(), 1);
    EXPECT_EQ(model.fidgetyMap().value("index/a.xml"), QStringLiteral("AVS")); // later tree wins
    EXPECT_EQ(model.fidgetyMap().value("kept"), QStringLiteral("old"));

    // Loading again without clearing doubles the records but not the keys.
    loader.load(&model);
    // Index 5 is the last of the six, so the property follows the newest selection of that name.
    EXPECT_EQ(components->selections().size(), 6);
    EXPECT_EQ(BindableObject::fromVariant(components->property("KAV")), &components->selections().at(5)->selected);
    EXPECT_EQ(model.catalogueMap().size(), 2);
}

TEST(ConfigurationLoader, BadCatalogueLeavesTheModelUntouchedAndMissingOneAddsNothing)
{
    TestFolder folder;
    UpdaterConfigurationModel model;
    UpdaterConfigurationFile broken(folder.write("broken.xml", "<main><page>"));
    // A broken file throws runtime_error and a wrong root throws ArgumentException, each before
    // the model changes; an absent file loads without error and adds nothing.
    EXPECT_THROW(UpdaterConfigurationLoader(&broken).load(&model), std::runtime_error);
    UpdaterConfigurationFile wrongRoot(folder.write("wrong.xml", "<catalogue/>"));
    EXPECT_THROW(UpdaterConfigurationLoader(&wrongRoot).load(&model), ArgumentException);
    UpdaterConfigurationFile missing(folder.path("absent.xml"));
    UpdaterConfigurationLoader(&missing).load(&model);
    EXPECT_TRUE(model.catalogueMap().isEmpty());
    EXPECT_TRUE(model.componentSettings()->selections().isEmpty());
    EXPECT_TRUE(model.componentSettings()->dynamicPropertyNames().isEmpty());
}
