/*
 * Keeps three structures in step: FList holds the objects in the order they were first added,
 * FKeyMap maps each key to its objects, and FFiledKeys records the key each object was filed
 * under. The key is the text of the object's "VN" property, read through Rtti afresh on each
 * AddOrUpdate. An object whose key has changed is therefore moved by calling AddOrUpdate again.
 * The manager never deletes objects.
 */
#include "ApplicationSupport/invocation/WekObjectListManager.h"

#include <algorithm>
#include <variant>

namespace mirun {
namespace {

constexpr std::string_view kKeyProperty = "VN";

// Replaces the first "%s" in pattern; each pattern passed here contains exactly one.
std::string WithClassName(std::string_view pattern, const std::string& className) {
    std::string text(pattern);
    text.replace(text.find("%s"), 2, className);
    return text;
}

}  // namespace

// Clear only drops the pointers; the objects themselves stay alive.
TObjectListManager::~TObjectListManager() {
    Clear();
}

std::string TObjectListManager::GetObjectKey(const RttiObject& object) {
    const RttiClass& type = object.ClassType();
    const RttiProperty* property = type.FindProperty(kKeyProperty);
    if (property == nullptr || !property->read) {
        throw EListManagerException(
            WithClassName("Property \"VN\" not found in class %s", type.ClassName()));
    }
    // A property declared with another type is not read at all, so value stays empty and the type
    // check below rejects it.
    RttiValue value;
    if (property->type == RttiType::Text) {
        value = property->read(object);
    }
    if (TypeOf(value) != RttiType::Text) {
        throw EListManagerException(
            WithClassName("Property \"VN\" in class %s must be string type", type.ClassName()));
    }
    return std::get<std::string>(std::move(value));
}

void TObjectListManager::CheckObjectAssigned(const RttiObject* object) {
    if (object == nullptr) {
        throw EListManagerException("Object cannot be nil");
    }
}

void TObjectListManager::RemoveFromKeyList(const std::string& key, const RttiObject* object) {
    const auto entry = FKeyMap.find(key);
    if (entry == FKeyMap.end()) {
        return;
    }
    std::erase(entry->second, object);
    // An empty list is erased, so ContainsKey turns false once a key's last object leaves.
    if (entry->second.empty()) {
        FKeyMap.erase(entry);
    }
}

void TObjectListManager::AddOrUpdate(RttiObject* object) {
    CheckObjectAssigned(object);
    // The key is read before anything changes, so an unreadable key throws with the index
    // untouched.
    std::string key = GetObjectKey(*object);
    const auto filed = FFiledKeys.find(object);
    if (filed == FFiledKeys.end()) {
        FList.push_back(object);
    } else if (filed->second == key) {
        return;
    } else {
        RemoveFromKeyList(filed->second, object);
    }
    FKeyMap[key].push_back(object);
    FFiledKeys[object] = std::move(key);
}

bool TObjectListManager::Remove(RttiObject* object) {
    CheckObjectAssigned(object);
    try {
        // The key is read only to check that it can be read; its value is not used.
        GetObjectKey(*object);
    } catch (const EListManagerException&) {
        return false;
    }
    const auto filed = FFiledKeys.find(object);
    if (filed == FFiledKeys.end()) {
        return false;
    }
    // The key it was filed under: its current key may have changed since.
    RemoveFromKeyList(filed->second, object);
    FFiledKeys.erase(filed);
    std::erase(FList, object);
    return true;
}

std::vector<RttiObject*> TObjectListManager::GetObjects(const std::string& key) const {
    const auto entry = FKeyMap.find(key);
    return entry == FKeyMap.end() ? std::vector<RttiObject*>{} : entry->second;
}

bool TObjectListManager::ContainsKey(const std::string& key) const {
    return FKeyMap.contains(key);
}

bool TObjectListManager::ContainsObject(const RttiObject* object) const {
    return FFiledKeys.contains(object);
}

// Zero for an unknown key, since empty key lists are never kept.
std::size_t TObjectListManager::KeyCount(const std::string& key) const {
    const auto entry = FKeyMap.find(key);
    return entry == FKeyMap.end() ? 0 : entry->second.size();
}

void TObjectListManager::Clear() {
    FKeyMap.clear();
    FFiledKeys.clear();
    FList.clear();
}

void TObjectListManager::ForEach(const ObjectProc& proc) const {
    if (!proc) {
        return;
    }
    for (RttiObject* object : std::vector<RttiObject*>(FList)) {
        proc(object);
    }
}

void TObjectListManager::ForEachInKey(const std::string& key, const ObjectProc& proc) const {
    if (!proc) {
        return;
    }
    for (RttiObject* object : GetObjects(key)) {
        proc(object);
    }
}

}  // namespace mirun
