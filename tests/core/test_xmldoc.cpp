// The XML document layer: attribute order, missing attributes and nodes,
// child lists, indentation, encodings and saving.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/xmldoc.h"
#include "support/files.h"

namespace {

const char *kSmall =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ROOT z=\"1\" a=\"2\" m=\"3\">\n"
    "\t<!-- a note for the operator -->\n"
    "\t<GROUP caption=\"g\">\n"
    "\t\t<ITEM name=\"one\" />\n"
    "\t\t<!-- between items -->\n"
    "\t\t<ITEM name=\"two\" />\n"
    "\t</GROUP>\n"
    "</ROOT>\n";

}  // namespace

// ROOT is written z, a, m in the text, so an attribute that sorted by name would fail the expected
// output; changing a keeps its place and a new attribute goes last.
TEST(XmlDoc, AttributesKeepOrderAndMissingReadsEmpty) {
    TXmlDoc doc;
    doc.LoadFromBytes(kSmall);
    TXmlNode root = doc.TopNode("ROOT");
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ(root.Attr("a"), "2");
    EXPECT_EQ(root.Attr("missing"), "");
    root.SetAttr("a", "20");
    root.SetAttr("new", "x");
    QByteArray out = doc.SaveToBytes();
    EXPECT_TRUE(out.contains("<ROOT z=\"1\" a=\"20\" m=\"3\" new=\"x\">")) << out.constData();
    // Saving an unchanged document gives back the same text, comments included.
    TXmlDoc again;
    again.LoadFromBytes(kSmall);
    // The comments and the tab indentation of kSmall must come back byte for byte.
    EXPECT_EQ(again.SaveToBytes(), QByteArray(kSmall));
}

TEST(XmlDoc, ChildListCountsElementsOnly) {
    TXmlDoc doc;
    doc.LoadFromBytes(kSmall);
    TXmlNode root = doc.TopNode("ROOT");
    // ROOT holds a comment and GROUP, but only GROUP counts, so comments and text never take a
    // child index.
    EXPECT_EQ(root.ChildCount(), 1);
    TXmlNode g = root.ChildNamed("GROUP");
    ASSERT_EQ(g.ChildCount(), 2);
    // Index 1 is the second ITEM even though a comment stands between the two items.
    EXPECT_EQ(g.Child(1).Attr("name"), "two");
    EXPECT_TRUE(root.FindChild("NOPE").IsNull());
    // FindChild reports a missing name as a null node, while ChildNamed throws for it.
    EXPECT_THROW(root.ChildNamed("NOPE"), std::runtime_error);
    // GROUP has two element children, so index 2 is out of range.
    EXPECT_THROW(g.Child(2), std::runtime_error);
    // After deleting index 0, "two" moves down to index 0 and the count drops to 2.
    g.DeleteChild(0);
    ASSERT_EQ(g.ChildCount(), 1);
    EXPECT_EQ(g.Child(0).Attr("name"), "two");
}

TEST(XmlDoc, MissingNodesThrowInsteadOfDoingNothing) {
    // A default-made node is null, and every access through it throws.
    TXmlNode none;
    EXPECT_THROW(none.Attr("x"), std::runtime_error);
    EXPECT_THROW(none.SetAttr("x", "1"), std::runtime_error);
    EXPECT_THROW(none.ChildCount(), std::runtime_error);
    EXPECT_THROW(none.AppendElement("X"), std::runtime_error);
    TXmlDoc empty;
    // An empty document has no top node; only using the null node throws.
    EXPECT_TRUE(empty.TopNode("VARN").IsNull());
    EXPECT_THROW(empty.TopNode("VARN").SetAttr("a", "b"), std::runtime_error);
}

TEST(XmlDoc, NewElementsAreIndentedOneTabPerLevel) {
    TXmlDoc doc;
    doc.LoadFromBytes(kSmall);
    TXmlNode g = doc.TopNode("ROOT").ChildNamed("GROUP");
    // Each new element gets one tab per level of depth: GROUP is at depth 1, ITEM at 2 and SUB at
    // 3.
    TXmlNode item = g.AppendElement("ITEM");
    item.SetAttr("name", "three");
    item.AppendElement("SUB").SetAttr("caption", QString::fromUtf8("子项"));
    EXPECT_EQ(g.ChildCount(), 3);
    const QByteArray out = doc.SaveToBytes();
    // An element with children gets a separate closing tag on its own indented line; a childless
    // one closes itself with " />".
    EXPECT_TRUE(out.contains("\t\t<ITEM name=\"three\">\n\t\t\t<SUB caption=\"子项\" />\n\t\t</ITEM>\n"))
        << out.constData();
}

TEST(XmlDoc, LoadFailuresLeaveTheDocumentUnchanged) {
    QTemporaryDir tmp;
    TXmlDoc doc;
    doc.LoadFromBytes(kSmall);
    // A missing file throws and leaves the loaded document as it was.
    EXPECT_THROW(doc.LoadFromFile(tmp.filePath("missing.xml")), std::runtime_error);
    const QString bad = tmp.filePath("bad.xml");
    // The first 90 bytes end inside the operator's comment (the declaration and ROOT line take
    // 64), so ROOT is never closed.
    ASSERT_TRUE(WriteFileBytes(bad, QByteArray(kSmall).left(90)));  // truncated
    EXPECT_THROW(doc.LoadFromFile(bad), std::runtime_error);
    ASSERT_TRUE(WriteFileBytes(bad, ""));
    EXPECT_THROW(doc.LoadFromFile(bad), std::runtime_error);
    // After three failed loads the document still holds kSmall.
    EXPECT_EQ(doc.TopNode("ROOT").Attr("z"), "1");
}

TEST(XmlDoc, Gb2312FileIsReadAndWrittenInItsOwnEncoding) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("gb.xml");
    const QByteArray utf8 =
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<VARN caption=\"远程监测\">\n\t<PRJ name=\"示例工程\" />\n</VARN>\n";
    const QByteArray gb = XmlConvertFromUtf8(utf8, "GB2312");
    // The converted bytes must differ from the UTF-8 ones, or the test would not show that GB2312
    // is really read.
    ASSERT_NE(gb, utf8);
    ASSERT_TRUE(WriteFileBytes(path, gb));
    TXmlDoc doc;
    doc.LoadFromFile(path);
    EXPECT_EQ(doc.Encoding(), "GB2312");
    EXPECT_EQ(doc.TopNode("VARN").Attr("caption"), QString::fromUtf8("远程监测"));
    doc.SaveToFile(path);
    // Saving an unchanged document writes back the original GB2312 bytes.
    EXPECT_EQ(ReadFileBytes(path), gb);  // unchanged document, same bytes
    doc.TopNode("VARN").ChildNamed("PRJ").SetAttr("note", QString::fromUtf8("新备注"));
    doc.SaveToFile(path);
    const QByteArray saved = ReadFileBytes(path);
    EXPECT_EQ(XmlConvertToUtf8(saved, "GB2312"),
              "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<VARN caption=\"远程监测\">\n\t<PRJ name=\"示例工程\" "
              "note=\"新备注\" />\n</VARN>\n");
    // A character GB2312 lacks is saved as a character reference and reads
    // back as itself; the rest of the file stays GB2312.
    doc.TopNode("VARN").SetAttr("caption", QString::fromUtf8("€ 😀 & 远程"));
    ASSERT_NO_THROW(doc.SaveToFile(path));
    const QByteArray withRefs = ReadFileBytes(path);
    // € and the emoji are written as decimal references to their code points (8364, 128512), &
    // becomes &amp;, and the Chinese text stays GB2312.
    EXPECT_EQ(XmlConvertToUtf8(withRefs, "GB2312"),
              "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<VARN caption=\"&#8364; &#128512; &amp; 远程\">\n\t<PRJ "
              "name=\"示例工程\" note=\"新备注\" />\n</VARN>\n");
    TXmlDoc again;
    again.LoadFromFile(path);
    EXPECT_EQ(again.TopNode("VARN").Attr("caption"), QString::fromUtf8("€ 😀 & 远程"));
    EXPECT_EQ(again.Encoding(), "GB2312");
}

// The declaration is the lowercase "gbk", and the save keeps it so.
TEST(XmlDoc, GbkDeclaredFileWithGbkOnlyCharacters) {
    // "镕" is in GBK but not in GB2312.
    const QByteArray utf8 = "<?xml version=\"1.0\" encoding=\"gbk\"?>\n<R n=\"镕\" />\n";
    const QByteArray gbk = XmlConvertFromUtf8(utf8, "GBK");
    TXmlDoc doc;
    doc.LoadFromBytes(gbk);
    EXPECT_EQ(doc.TopNode("R").Attr("n"), QString::fromUtf8("镕"));
    EXPECT_EQ(doc.SaveToBytes(), gbk);
}

// The small document in a file of that mode, loaded and changed (m="4").
void loadChanged(TXmlDoc &doc, const QString &path, mode_t mode) {
    // An ASSERT in this void helper only returns from the helper, and the calling test goes on.
    ASSERT_TRUE(WriteFileBytes(path, kSmall));
    ::chmod(QFile::encodeName(path).constData(), mode);
    doc.LoadFromFile(path);
    doc.TopNode("ROOT").SetAttr("m", "4");
}

TEST(XmlDoc, SaveReplacesTheFileAtomically) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("doc.xml");
    TXmlDoc doc;
    // The file starts as 0640, which includes group read.
    loadChanged(doc, path, 0640);
    doc.SaveToFile(path);
    EXPECT_TRUE(ReadFileBytes(path).contains("m=\"4\""));
    // The document is the configuration with its passwords: group read goes.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // Whatever the file's earlier mode, the saved file is 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing left beside it.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList({"doc.xml"}));
}

TEST(XmlDoc, SaveToReadOnlyFileFails) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("ro.xml");
    TXmlDoc doc;
    // 0444 makes the file read-only for everyone, its owner included.
    loadChanged(doc, path, 0444);
    EXPECT_THROW(doc.SaveToFile(path), std::runtime_error);
    // The failed save leaves kSmall as it was, without the m="4" change.
    EXPECT_EQ(ReadFileBytes(path), QByteArray(kSmall));
}

TEST(XmlDoc, ByteOrderMarkIsKept) {
    // The three bytes are put before the XML declaration; the save must write them back.
    const QByteArray withBom = QByteArray("\xEF\xBB\xBF") + kSmall;
    TXmlDoc doc;
    doc.LoadFromBytes(withBom);
    EXPECT_EQ(doc.SaveToBytes(), withBom);
}

TEST(XmlDoc, SpecialCharactersInAttributesSurviveASave) {
    // The value holds every character that needs escaping in an attribute (<, >, &, both quotes,
    // tab, newline) and a non-ASCII one.
    const QString value = QString::fromUtf8("[V]>1 & [V]<5 \"q\" 'a'\tb\nc 中");
    TXmlDoc doc;
    doc.LoadFromBytes("<R />");
    doc.TopNode("R").SetAttr("calFormula", value);
    const QByteArray once = doc.SaveToBytes();
    TXmlDoc back;
    back.LoadFromBytes(once);
    EXPECT_EQ(back.TopNode("R").Attr("calFormula"), value) << once.constData();
    // A second load and save cycle gives the same bytes, so escaping is stable and does not grow.
    EXPECT_EQ(back.SaveToBytes(), once);
}
