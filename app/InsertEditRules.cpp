/*
 * Turns an insert's stored pose into the flat list of seven numbers behind the editor's fields and
 * back again, and looks inserts up by id. Reading and writing share one index order, so those two
 * functions must change together.
 */
#include "app/InsertEditRules.h"

#include <algorithm>

// The result points into the vector, so it holds only until an insert is added or removed.
SceneInsert* FindInsertById(std::vector<SceneInsert>& inserts, int32_t id) {
    for (SceneInsert& insert : inserts)
        if (insert.id == id) return &insert;
    return nullptr;
}

InsertFieldValues InsertFieldsOf(const SceneInsert& insert) {
    return {insert.localOffset.x, insert.localOffset.y, insert.localOffset.z, insert.localRotDeg.x,
            insert.localRotDeg.y, insert.localRotDeg.z, insert.localScale};
}

void WriteInsertFields(SceneInsert& insert, const InsertFieldValues& v) {
    insert.localOffset = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    insert.localRotDeg = {static_cast<float>(v[3]), static_cast<float>(v[4]), static_cast<float>(v[5])};
    // Written this way round, a NaN scale also becomes the floor.
    insert.localScale = std::max(kMinimumInsertScale, static_cast<float>(v[6]));
}
