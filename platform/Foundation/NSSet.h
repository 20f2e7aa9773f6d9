// Sets of objects. A set retains its members; each member appears once; enumeration visits
// every member once, in no promised order (today: the order they were added, except that the
// last member moves into the place of a removed one). Membership, adding and removing take the
// same time however many members there are. Main thread; not callback-safe.
#pragma once

#include <unordered_map>
#include <vector>

#include "Foundation/NSObject.h"

struct NSFastEnumerationState {
    unsigned long state;
    id* itemsPtr;
    unsigned long* mutationsPtr;
    unsigned long extra[5];
};

class NSSet : public NSObject {
    OBJC_CLASS_DECL(NSSet)
public:
    NSSet* init() { return this; }
    NSSet* initWithObjects(const std::vector<id>& objects);  // duplicates are kept once
    unsigned long count() const { return m_members.size(); }
    bool containsObject(id obj) const { return obj && m_index.count(obj) != 0; }
    id anyObject() const { return m_members.empty() ? nullptr : m_members.front(); }
    // Batched enumeration: fills up to `len` members into `buffer` (or points itemsPtr into the
    // set) and returns how many; 0 when done.
    unsigned long countByEnumeratingWithState(NSFastEnumerationState* state, id* buffer,
                                              unsigned long len) const;
    // Range-for over the members (`for (id obj : *set)`), checking for mutation as it goes.
    class const_iterator;
    const_iterator begin() const;
    const_iterator end() const;

    void dealloc() override;

protected:
    // Retains and appends obj unless it is null or already there; whether it was added.
    bool insert(id obj);
    // Drops obj, moving the last member into its place; whether it was there.
    bool erase(id obj);
    void releaseAll();

    std::vector<id> m_members;
    std::unordered_map<id, std::size_t> m_index;  // member -> its position in m_members
    unsigned long m_mutations = 0;
};

class NSMutableSet : public NSSet {
    OBJC_CLASS_DECL(NSMutableSet)
public:
    NSMutableSet* init() { return this; }
    void addObject(id obj);
    void removeObject(id obj);
    void removeAllObjects();
};

class NSSet::const_iterator {
public:
    const_iterator(const NSSet* set, unsigned long index, unsigned long mutations)
        : m_set(set), m_index(index), m_mutations(mutations) {}
    id operator*() const;
    const_iterator& operator++() { ++m_index; return *this; }
    bool operator!=(const const_iterator& other) const { return m_index != other.m_index; }

private:
    const NSSet* m_set;
    unsigned long m_index;
    unsigned long m_mutations;
};
