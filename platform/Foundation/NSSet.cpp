// Sets of objects: retained members, each once, enumerated in batches or by range-for.
#include "Foundation/NSSet.h"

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
    m_members.reserve(objects.size());
    m_index.reserve(objects.size());
    for (id obj : objects) insert(obj);
    return this;
}

bool NSSet::insert(id obj)
{
    if (!obj || !m_index.emplace(obj, m_members.size()).second) return false;
    obj->retain();
    m_members.push_back(obj);
    return true;
}

bool NSSet::erase(id obj)
{
    auto found = obj ? m_index.find(obj) : m_index.end();
    if (found == m_index.end()) return false;
    const std::size_t at = found->second;
    m_index.erase(found);
    if (at + 1 != m_members.size()) {
        m_members[at] = m_members.back();
        m_index[m_members[at]] = at;
    }
    m_members.pop_back();
    obj->release();
    return true;
}

void NSSet::releaseAll()
{
    std::vector<id> members;
    members.swap(m_members);
    m_index.clear();
    for (id obj : members) obj->release();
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
    releaseAll();
    NSObject::dealloc();
}

void NSMutableSet::addObject(id obj)
{
    if (insert(obj)) ++m_mutations;
}

void NSMutableSet::removeObject(id obj)
{
    // Counted before the release: the last reference may go with it.
    if (containsObject(obj)) ++m_mutations;
    erase(obj);
}

void NSMutableSet::removeAllObjects()
{
    ++m_mutations;
    releaseAll();
}
