#include "ApplicationSupport/invocation/WekObjectListManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirun {
namespace {

// An object whose class is chosen by the test; "VN" reads `value`.
struct Record : RttiObject {
    Record(const RttiClass& type, RttiValue value) : type(type), value(std::move(value)) {}
    const RttiClass& ClassType() const override { return type; }

    const RttiClass& type;
    RttiValue value;
};

RttiProperty KeyProperty(std::string name, RttiType type) {
    return {std::move(name), type,
            [](const RttiObject& self) { return static_cast<const Record&>(self).value; }};
}

struct TestClass {
    TestClass(const char* name, std::vector<RttiProperty> properties)
        : type("WekObjectListManagerTest", name) {
        for (auto& property : properties) {
            type.AddProperty(std::move(property));
        }
    }
    RttiClass type;
};

// Property names are found without regard to case, as for every other property.
TestClass visitClass("TVisit", {KeyProperty("vn", RttiType::Text)});
TestClass noKeyClass("TNoKey", {KeyProperty("HN", RttiType::Text)});
TestClass numberKeyClass("TNumberKey", {KeyProperty("VN", RttiType::Integer)});
// Declared as text but reads a number: refused like a number property.
TestClass mislabelledKeyClass("TMislabelledKey", {KeyProperty("VN", RttiType::Text)});

Record Visit(std::string vn) {
    return Record(visitClass.type, std::move(vn));
}

std::vector<RttiObject*> Visited(const TObjectListManager& index, const std::string* key) {
    std::vector<RttiObject*> seen;
    const auto collect = [&](RttiObject* object) { seen.push_back(object); };
    if (key == nullptr) {
        index.ForEach(collect);
    } else {
        index.ForEachInKey(*key, collect);
    }
    return seen;
}

TEST(TObjectListManager, FilesObjectsUnderTheirKeysInAddingOrder) {
    Record a1 = Visit("A"), b = Visit("B"), a2 = Visit("A");
    TObjectListManager index;
    for (Record* record : {&a1, &b, &a2}) {
        index.AddOrUpdate(record);
    }
    index.AddOrUpdate(&a1);  // already held: no second entry

    EXPECT_EQ(index.Count(), 3u);
    EXPECT_EQ(index.KeyCount("A"), 2u);
    EXPECT_EQ(index.KeyCount("B"), 1u);
    EXPECT_EQ(index.GetObjects("A"), (std::vector<RttiObject*>{&a1, &a2}));
    EXPECT_TRUE(index.ContainsObject(&b));
    // Keys are exact.
    EXPECT_FALSE(index.ContainsKey("a"));
    EXPECT_EQ(index.KeyCount("a"), 0u);
    EXPECT_TRUE(index.GetObjects("a").empty());

    const std::string keyA = "A";
    const std::string unknown = "Z";
    EXPECT_EQ(Visited(index, nullptr), (std::vector<RttiObject*>{&a1, &b, &a2}));
    EXPECT_EQ(Visited(index, &keyA), (std::vector<RttiObject*>{&a1, &a2}));
    EXPECT_TRUE(Visited(index, &unknown).empty());
    index.ForEach(nullptr);
    index.ForEachInKey("A", nullptr);
}

TEST(TObjectListManager, RemovingTheLastObjectOfAKeyDropsTheKey) {
    Record a = Visit("A"), b = Visit("B"), stranger = Visit("A");
    TObjectListManager index;
    index.AddOrUpdate(&a);
    index.AddOrUpdate(&b);

    EXPECT_FALSE(index.Remove(&stranger));
    EXPECT_TRUE(index.Remove(&a));
    EXPECT_FALSE(index.Remove(&a));
    EXPECT_FALSE(index.ContainsKey("A"));
    EXPECT_FALSE(index.ContainsObject(&a));
    EXPECT_EQ(index.Count(), 1u);
    EXPECT_EQ(Visited(index, nullptr), (std::vector<RttiObject*>{&b}));
}

TEST(TObjectListManager, ChangedKeyMovesTheObjectAndLeavesNothingBehind) {
    Record moving = Visit("A"), staying = Visit("A");
    TObjectListManager index;
    index.AddOrUpdate(&moving);
    index.AddOrUpdate(&staying);

    moving.value = std::string("B");
    index.AddOrUpdate(&moving);
    EXPECT_EQ(index.Count(), 2u);
    EXPECT_EQ(index.GetObjects("A"), (std::vector<RttiObject*>{&staying}));
    EXPECT_EQ(index.GetObjects("B"), (std::vector<RttiObject*>{&moving}));

    // Changed again but not updated: removal still finds the key it was filed under.
    moving.value = std::string("C");
    EXPECT_TRUE(index.Remove(&moving));
    EXPECT_FALSE(index.ContainsKey("B"));
    EXPECT_FALSE(index.ContainsKey("C"));
    EXPECT_EQ(index.Count(), 1u);

    staying.value = std::string("D");
    EXPECT_TRUE(index.Remove(&staying));
    EXPECT_FALSE(index.ContainsKey("A"));
    EXPECT_EQ(index.Count(), 0u);
}

TEST(TObjectListManager, ObjectsWithoutATextKeyAreRefused) {
    Record noKey(noKeyClass.type, std::string("A"));
    Record numberKey(numberKeyClass.type, std::int64_t{7});
    Record mislabelled(mislabelledKeyClass.type, std::int64_t{7});
    const struct {
        Record* record;
        const char* message;
    } cases[] = {
        {&noKey, "Property \"VN\" not found in class TNoKey"},
        {&numberKey, "Property \"VN\" in class TNumberKey must be string type"},
        {&mislabelled, "Property \"VN\" in class TMislabelledKey must be string type"},
    };
    TObjectListManager index;
    for (const auto& c : cases) {
        try {
            index.AddOrUpdate(c.record);
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const EListManagerException& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_FALSE(index.Remove(c.record));
    }
    EXPECT_EQ(index.Count(), 0u);

    for (const auto& operation : {+[](TObjectListManager& i) { i.AddOrUpdate(nullptr); },
                                  +[](TObjectListManager& i) { i.Remove(nullptr); }}) {
        try {
            operation(index);
            ADD_FAILURE() << "null accepted";
        } catch (const EListManagerException& error) {
            EXPECT_STREQ(error.what(), "Object cannot be nil");
        }
    }
}

TEST(TObjectListManager, ClearAndDestructionLeaveTheObjectsAlive) {
    Record a = Visit("A"), b = Visit("B");
    {
        TObjectListManager index;
        index.AddOrUpdate(&a);
        index.AddOrUpdate(&b);
        index.Clear();
        EXPECT_EQ(index.Count(), 0u);
        EXPECT_FALSE(index.ContainsKey("A"));
        EXPECT_FALSE(index.ContainsObject(&a));
        index.AddOrUpdate(&a);
    }
    EXPECT_EQ(std::get<std::string>(a.value), "A");
    EXPECT_EQ(std::get<std::string>(b.value), "B");
}

TEST(TObjectListManager, CallbackMayRemoveWhileIterating) {
    Record a = Visit("A"), b = Visit("A"), c = Visit("C");
    TObjectListManager index;
    for (Record* record : {&a, &b, &c}) {
        index.AddOrUpdate(record);
    }
    std::vector<RttiObject*> seen;
    index.ForEachInKey("A", [&](RttiObject* object) {
        seen.push_back(object);
        index.Remove(object);
    });
    EXPECT_EQ(seen, (std::vector<RttiObject*>{&a, &b}));
    index.ForEach([&](RttiObject* object) { index.Remove(object); });
    EXPECT_EQ(index.Count(), 0u);
}

}  // namespace
}  // namespace mirun
