// The configuration tree: nodes from the document, selection by names and
// the alarm colours.
#include <gtest/gtest.h>

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "acquisition/scheduler.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/tree/tree.h"

namespace {

// The document holds the cases the tests need, 29 elements in all. Two projects each own a device
// "D1", with P2 listed first. P1's D1 has channels named "X" in both its status and sensor groups,
// plus a sensor with an empty name. One status group has no children. Project "Empty" has a
// DEVICES group with no devices.
const char *kDoc = R"(<?xml version="1.0" encoding="UTF-8"?>
<VARN caption="VARN" version="1">
  <COMPANY name="ACME" tel="1"/>
  <DATABASE name="DB" dbType="SQLite"/>
  <DATASERVERS caption="Servers">
    <EMAIL_SERVERS caption="Mail">
      <EML_XXX name="M1" sevAddr="a"/>
      <EML_XXX name="M2" sevAddr="b"/>
    </EMAIL_SERVERS>
    <FTP_SERVERS caption="FTP">
      <FTP_XXX name="F1"/>
    </FTP_SERVERS>
  </DATASERVERS>
  <PROJECTS caption="Projects">
    <PRJ_XXX name="P2">
      <DEVICES caption="Devices">
        <DEV_XXX name="D1" id="200">
          <STATUS_CHANNELS caption="Status"/>
          <SENSOR_CHANNELS caption="Sensors"><SEN_XXX name="S1" chNum="1"/></SENSOR_CHANNELS>
        </DEV_XXX>
      </DEVICES>
    </PRJ_XXX>
    <PRJ_XXX name="P1">
      <DEVICES caption="Devices">
        <DEV_XXX name="D1" id="100">
          <STATUS_CHANNELS caption="Status"><STA_XXX name="X" chNum="1"/></STATUS_CHANNELS>
          <SENSOR_CHANNELS caption="Sensors"><SEN_XXX name="X" chNum="5"/><SEN_XXX name="" chNum="6"/></SENSOR_CHANNELS>
        </DEV_XXX>
        <DEV_XXX name="D2" id="101">
          <STATUS_CHANNELS caption="Status"/>
          <SENSOR_CHANNELS caption="Sensors"/>
        </DEV_XXX>
      </DEVICES>
    </PRJ_XXX>
    <PRJ_XXX name="Empty"><DEVICES caption="Devices"/></PRJ_XXX>
  </PROJECTS>
</VARN>)";

// Every test starts from a fresh tree built from kDoc on top of the base fixture's reset globals.
class TreeTest : public EmptyFolderTest {
protected:
    void SetUp() override {
        EmptyFolderTest::SetUp();
        // If the base SetUp failed fatally, this SetUp returns at once so the test stops at the
        // first failure instead of building on a broken folder.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(doc.load_string(kDoc));
        tree::BuildTree(&tv, doc.document_element());
    }
    // Returns the nth match in preorder, counting from 0. Because of short-circuiting, nth is
    // decremented only when both tag and caption match, so find("DEV_XXX", "D1", 1) skips P2's D1
    // and returns P1's. Returns null when there are fewer matches.
    QTreeWidgetItem *find(const QString &tag, const QString &caption, int nth = 0) {
        for (QTreeWidgetItemIterator it(&tv); *it; ++it)
            if (tree::Tag(*it) == tag && (*it)->text(0) == caption && nth-- == 0) return *it;
        return nullptr;
    }
    pugi::xml_document doc;
    QTreeWidget tv;
};

// Counts every node in preorder and notes which ones start expanded. The expected 29 is one node
// per element of kDoc, and the root must be the current item.
TEST_F(TreeTest, BuildsOneNodePerElementAndOpensTheTopLevels) {
    int count = 0;
    QStringList open;
    for (QTreeWidgetItemIterator it(&tv); *it; ++it) {
        ++count;
        if ((*it)->isExpanded()) open << tree::Tag(*it);
    }
    EXPECT_EQ(count, 29);
    EXPECT_EQ(open, (QStringList{"VARN", "DATASERVERS", "PROJECTS"}));
    ASSERT_EQ(tv.topLevelItemCount(), 1);
    EXPECT_EQ(tv.currentItem(), tv.topLevelItem(0));
    EXPECT_EQ(tv.topLevelItem(0)->text(0), "VARN");
    EXPECT_EQ(tv.topLevelItem(0)->child(0)->text(0), "ACME");  // first attribute: name
    EXPECT_EQ(tv.topLevelItem(0)->child(1)->text(0), "DB");
    // child(2) of the root is DATASERVERS, its child(0) is EMAIL_SERVERS, and child(1) of that is
    // the second mail server.
    EXPECT_EQ(tree::Tag(tv.topLevelItem(0)->child(2)->child(0)->child(1)), "EML_XXX");
    ASSERT_NE(find("SEN_XXX", ""), nullptr);  // an empty name gives an empty caption
}

// PROJECTS has no attributes, so the build throws when it reaches that element. VARN and COMPANY
// were already added, giving 2 nodes, and DATABASE after it is never reached.
TEST_F(TreeTest, ElementWithoutAttributesStopsTheBuildWithAnError) {
    pugi::xml_document d;
    ASSERT_TRUE(d.load_string(R"(<VARN caption="V"><COMPANY name="C"/><PROJECTS/><DATABASE name="D"/></VARN>)"));
    EXPECT_THROW(tree::BuildTree(&tv, d.document_element()), std::runtime_error);
    int count = 0;
    for (QTreeWidgetItemIterator it(&tv); *it; ++it) ++count;
    EXPECT_EQ(count, 2);  // the nodes made so far stay
}

// A configuration without a document (no config.xml, or one that could not
// be read) has no root element: the tree empties, without an error.
TEST_F(TreeTest, ConfigurationWithoutADocumentGivesAnEmptyTree) {
    ASSERT_EQ(tv.topLevelItemCount(), 1);
    pugi::xml_document none;
    // The empty document yields a null node. BuildTree must still clear the earlier tree and leave
    // no current item, so the selection helpers then find nothing.
    EXPECT_NO_THROW(tree::BuildTree(&tv, none.child("VARN")));
    EXPECT_EQ(tv.topLevelItemCount(), 0);
    EXPECT_EQ(tv.currentItem(), nullptr);
    EXPECT_FALSE(tree::SelectGroup_Prjs(&tv));
}

TEST_F(TreeTest, SelectionRoutinesFindByNames) {
    // Device D1 of P1, although P2 lists a D1 earlier.
    ASSERT_TRUE(tree::SelectOneDevice(&tv, "P1", "D1"));
    // Index 1 is the second DEV_XXX "D1" in preorder. That is P1's device, because P2 comes first
    // in the document.
    EXPECT_EQ(tv.currentItem(), find("DEV_XXX", "D1", 1));
    EXPECT_TRUE(tv.currentItem()->parent()->isExpanded());
    // Ancestor(item, n) climbs n parents. Here 1 is DEVICES and 2 is the project, so the whole
    // path down to the device is opened.
    EXPECT_TRUE(tree::Ancestor(tv.currentItem(), 2)->isExpanded());

    // Unknown names leave the selection where it is.
    auto *before = tv.currentItem();
    EXPECT_FALSE(tree::SelectGroup_Devs(&tv, "nope"));
    EXPECT_FALSE(tree::SelectOneProject(&tv, "p1"));  // case matters
    // P2's D1 has only the sensor S1, so no channel "X" exists there.
    EXPECT_FALSE(tree::SelectOneSenChannel(&tv, "P2", "D1", "X"));
    EXPECT_EQ(tv.currentItem(), before);

    // The channel routines ignore the tag: the status channel comes first.
    ASSERT_TRUE(tree::SelectOneSenChannel(&tv, "P1", "D1", "X"));
    EXPECT_EQ(tree::Tag(tv.currentItem()), "STA_XXX");
    // Ancestors 1 to 4 are STATUS_CHANNELS, D1, DEVICES and P1. All of them must be open so that
    // the channel is visible.
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(tree::Ancestor(tv.currentItem(), i)->isExpanded()) << i;

    ASSERT_TRUE(tree::SelectGroup_Sens(&tv, "P1", "D1"));
    EXPECT_EQ(tree::Tag(tv.currentItem()), "SENSOR_CHANNELS");
    EXPECT_TRUE(tv.currentItem()->isExpanded());  // has children
    // Three parents up from SENSOR_CHANNELS are the device, DEVICES and then the project, which
    // must be P1 and not P2.
    EXPECT_EQ(tree::Ancestor(tv.currentItem(), 3)->text(0), "P1");

    ASSERT_TRUE(tree::SelectGroup_Stas(&tv, "P2", "D1"));
    EXPECT_FALSE(tv.currentItem()->isExpanded());  // no children

    ASSERT_TRUE(tree::SelectOneEMailServer(&tv, "M2"));
    EXPECT_EQ(tv.currentItem()->text(0), "M2");
    ASSERT_TRUE(tree::SelectOneFtpServer(&tv, "F1"));
    ASSERT_TRUE(tree::SelectGroup_EMails(&tv));
    EXPECT_TRUE(tv.currentItem()->isExpanded());
    ASSERT_TRUE(tree::SelectGroup_Ftps(&tv));
    ASSERT_TRUE(tree::SelectGroup_Prjs(&tv));
    // The DEVICES group of "Empty" has no children, yet it can still be selected, and its parent
    // is the project.
    ASSERT_TRUE(tree::SelectGroup_Devs(&tv, "Empty"));
    EXPECT_EQ(tree::Ancestor(tv.currentItem(), 1)->text(0), "Empty");
}

// Expanding from the root must open every node that has children. Collapsing P1 must then close
// every parent node inside P1's subtree, while the sibling P2 stays open.
TEST_F(TreeTest, ExpandAndCollapseAll) {
    tree::ExpandNodeRecursive(tv.topLevelItem(0));
    for (QTreeWidgetItemIterator it(&tv); *it; ++it)
        if ((*it)->childCount() > 0) {
            EXPECT_TRUE((*it)->isExpanded()) << (*it)->text(0).toStdString();
        }
    auto *p1 = find("PRJ_XXX", "P1");
    tree::CollapseNodeRecursive(p1);
    // The iterator would run on past P1. The condition stops it at the first later node whose
    // parent is P1's parent, which is the next project, so only P1 and its descendants are
    // checked.
    for (QTreeWidgetItemIterator it(p1); *it && (*it == p1 || tree::Ancestor(*it, 1) != p1->parent()); ++it)
        if ((*it)->childCount() > 0) {
            EXPECT_FALSE((*it)->isExpanded());
        }
    EXPECT_TRUE(find("PRJ_XXX", "P2")->isExpanded());
}

// Builds runtime projects that mirror kDoc by name and order. P1's D1 has status slot 0 and sensor
// slot 4 named "X", like the document's channels, and P1 also holds D2.
TProjects projects() {
    TProjects ps(3);
    ps[0].name = "P2";
    ps[0].devs.resize(1);
    ps[0].devs[0].name = "D1";
    ps[1].name = "P1";
    ps[1].devs.resize(2);
    ps[1].devs[0].name = "D1";
    ps[1].devs[0].staChs_All4[0].name = "X";
    ps[1].devs[0].senChs_All32[4].name = "X";
    ps[1].devs[1].name = "D2";
    ps[2].name = "Empty";
    return ps;
}

// Levels are found by names in the projects list. A level-2 sensor gives 2 for itself, for its
// device and for its project. P2's D1 and the status "X" give 0. A project without devices and a
// group node give -1.
TEST_F(TreeTest, AlarmLevelsOfChannelsDevicesAndProjects) {
    TProjects ps = projects();
    ps[1].devs[0].senChs_All32[4].alarmLev = 2;
    auto *sen = find("SEN_XXX", "X"), *sta = find("STA_XXX", "X");
    EXPECT_EQ(tree::NodeAlarmLevel(ps, sen), 2);
    EXPECT_EQ(tree::NodeAlarmLevel(ps, sta), 0);
    EXPECT_EQ(tree::NodeAlarmLevel(ps, find("DEV_XXX", "D1", 1)), 2);
    EXPECT_EQ(tree::NodeAlarmLevel(ps, find("DEV_XXX", "D1", 0)), 0);  // P2's D1
    EXPECT_EQ(tree::NodeAlarmLevel(ps, find("PRJ_XXX", "P1")), 2);
    EXPECT_EQ(tree::NodeAlarmLevel(ps, find("PRJ_XXX", "Empty")), -1);
    EXPECT_EQ(tree::NodeAlarmLevel(ps, find("DEVICES", "Devices")), -1);
    EXPECT_EQ(tree::AlarmColour(2), QColor(255, 165, 0));

    // A project shows its worst device: 1 then 3 is red; 2 then 1 orange.
    ps[1].devs[0].senChs_All32[4].alarmLev = 1;
    // D2's status slot 3 now holds 3 while D1 holds 1. The project reports the larger value, 3.
    ps[1].devs[1].staChs_All4[3].alarmLev = 3;
    EXPECT_EQ(tree::NodeAlarmLevel(ps, find("PRJ_XXX", "P1")), 3);
    EXPECT_EQ(tree::AlarmColour(3), QColor(255, 0, 0));
    ps[1].devs[0].senChs_All32[4].alarmLev = 2;
    ps[1].devs[1].staChs_All4[3].alarmLev = 1;
    EXPECT_EQ(tree::NodeAlarmLevel(ps, find("PRJ_XXX", "P1")), 2);
    EXPECT_EQ(tree::AlarmColour(1), QColor(0, 0, 255));
    // Levels 0 and 7 fall outside 1 to 3 and give an invalid QColor.
    EXPECT_FALSE(tree::AlarmColour(0).isValid());
    EXPECT_FALSE(tree::AlarmColour(7).isValid());

    // Two projects of one name: both nodes take the first's colour.
    ps[0].name = "P1";
    // ps[0] now shares the name P1 and comes first in the list. Its level 3 wins over the real
    // P1's level 2 for the document's P1 node.
    ps[0].devs[0].staChs_All4[0].alarmLev = 3;
    EXPECT_EQ(tree::NodeAlarmLevel(ps, find("PRJ_XXX", "P1")), 3);
}

// Two delegates are made with the same level function. One is installed on the view; Probe only
// makes initStyleOption public so the test can call it directly.
TEST_F(TreeTest, DelegateColoursOnlyAfterTheFirstTickAndNotTheSelection) {
    TProjects ps = projects();
    ps[1].devs[0].senChs_All32[4].alarmLev = 2;
    auto *delegate =
        new TAlarmColourDelegate(&tv, [&](const QTreeWidgetItem *n) { return tree::NodeAlarmLevel(ps, n); });
    tv.setItemDelegate(delegate);
    struct Probe : TAlarmColourDelegate {
        using TAlarmColourDelegate::initStyleOption;
        using TAlarmColourDelegate::TAlarmColourDelegate;
    } probe(&tv, [&](const QTreeWidgetItem *n) { return tree::NodeAlarmLevel(ps, n); });
    auto *dev = find("DEV_XXX", "D1", 1);
    const QModelIndex idx = tv.indexFromItem(dev);
    // Builds an option from the view, forces the selected flag on or off, and lets the delegate
    // fill it in. The Text colour then shows whether the delegate recoloured the row.
    auto colourOf = [&](bool selected) {
        QStyleOptionViewItem o;
        o.initFrom(&tv);
        if (selected)
            o.state |= QStyle::State_Selected;
        else
            o.state &= ~QStyle::State_Selected;
        probe.initStyleOption(&o, idx);
        return o.palette.color(QPalette::Text);
    };
    const QColor plain = tv.palette().color(QPalette::Text);
    // TimerTicks is shared state. At 0 the delegate leaves even a level-2 device in the plain
    // colour. At 1 it paints orange, except for selected rows. It is reset to 0 at the end so
    // later tests start uncoloured.
    TimerTicks = 0;
    EXPECT_EQ(colourOf(false), plain);
    TimerTicks = 1;
    EXPECT_EQ(colourOf(false), QColor(255, 165, 0));
    EXPECT_EQ(colourOf(true), plain);
    TimerTicks = 0;
}

}  // namespace
