// Sets of objects: retained members, each once, enumerated in batches or by range-for.
#include "Foundation/NSSet.h"

#include <algorithm>

Class NSSet::klass()
{
    static Class cls = objc_allocateClassPair(NSObject::klass(), "NSSet");
    return cls;
}

Class NSMutableSet::klass()
{
    static Class cls = objc_allocateClassPair(NSSet::klass(), "NSMutableSet");
    return cls;
}

NSSet* NSSet::initWithObjects(const std::vector<id>& objects)
{
    for (id obj : objects) {
        if (!obj || containsObject(obj)) continue;
        obj->retain();
        m_members.push_back(obj);
    }
    return this;
}

bool NSSet::containsObject(id obj) const
{
    return std::find(m_members.begin(), m_members.end(), obj) != m_members.end();
}

unsigned long NSSet::countByEnumeratingWithState(NSFastEnumerationState* state, id* buffer,
                                                 unsigned long len) const
{
    if (state->state == 0) {
        // The caller compares *mutationsPtr between batches to see a change under it.
        state->mutationsPtr = const_cast<unsigned long*>(&m_mutations);
        state->extra[0] = 0;  // index of the next member
        state->state = 1;
    }
    unsigned long next = state->extra[0];
    unsigned long n = 0;
    while (n < len && next < m_members.size()) buffer[n++] = m_members[next++];
    state->extra[0] = next;
    state->itemsPtr = buffer;
    return n;
}

NSSet::const_iterator NSSet::begin() const { return const_iterator(this, 0, m_mutations); }

NSSet::const_iterator NSSet::end() const { return const_iterator(this, m_members.size(), m_mutations); }

id NSSet::const_iterator::operator*() const
{
    if (m_set->m_mutations != m_mutations) objc_enumerationMutation(const_cast<NSSet*>(m_set));
    return m_set->m_members[m_index];
}

void NSSet::dealloc()
{
    std::vector<id> members;
    members.swap(m_members);
    for (id obj : members) obj->release();
    NSObject::dealloc();
}

void NSMutableSet::addObject(id obj)
{
    if (!obj || containsObject(obj)) return;
    obj->retain();
    m_members.push_back(obj);
    ++m_mutations;
}

void NSMutableSet::removeObject(id obj)
{
    auto found = std::find(m_members.begin(), m_members.end(), obj);
    if (found == m_members.end()) return;
    m_members.erase(found);
    ++m_mutations;
    obj->release();
}

void NSMutableSet::removeAllObjects()
{
    std::vector<id> members;
    members.swap(m_members);
    ++m_mutations;
    for (id obj : members) obj->release();
}
