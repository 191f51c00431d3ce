#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "ApplicationSupport/invocation/Rtti.h"

namespace mirun {

class EListManagerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Objects in the order they were added, indexed by the text of their property "VN". The index
// does not own the objects. Not synchronised.
class TObjectListManager {
public:
    using ObjectProc = std::function<void(RttiObject*)>;

    TObjectListManager() = default;
    ~TObjectListManager();
    TObjectListManager(const TObjectListManager&) = delete;
    TObjectListManager& operator=(const TObjectListManager&) = delete;

    // Files the object under its current key; an object already held moves to its current key.
    // Throws EListManagerException for a null object or one whose key cannot be read.
    void AddOrUpdate(RttiObject* object);
    // False when the object was not held or its key cannot be read (nothing is removed then).
    // Throws EListManagerException for a null object.
    bool Remove(RttiObject* object);

    std::vector<RttiObject*> GetObjects(const std::string& key) const;
    bool ContainsKey(const std::string& key) const;
    bool ContainsObject(const RttiObject* object) const;
    std::size_t Count() const { return FList.size(); }
    std::size_t KeyCount(const std::string& key) const;
    void Clear();

    // The callbacks run over a copy taken before the first call, so they may change the index.
    void ForEach(const ObjectProc& proc) const;
    void ForEachInKey(const std::string& key, const ObjectProc& proc) const;

private:
    static std::string GetObjectKey(const RttiObject& object);
    static void CheckObjectAssigned(const RttiObject* object);
    void RemoveFromKeyList(const std::string& key, const RttiObject* object);

    std::vector<RttiObject*> FList;
    std::unordered_map<std::string, std::vector<RttiObject*>> FKeyMap;
    // The key each held object was filed under, which may differ from its current one.
    std::unordered_map<const RttiObject*, std::string> FFiledKeys;
};

}  // namespace mirun
