#include "bridge/client_share.h"

#include <algorithm>

void ClientShareInit(ClientShare* share, int capacity, int cameras) {
    std::lock_guard lock(share->lock);
    share->capacity = capacity;
    share->reserve = cameras > 1 ? capacity / (2 * cameras) : 0;
    share->used.assign(static_cast<size_t>(std::max(cameras, 0)), 0);
    share->total = 0;
}

bool ClientShareTake(ClientShare* share, int camera) {
    std::lock_guard lock(share->lock);
    // What the other cameras are still owed of their reserves stays free. A camera below its
    // own reserve always gets a place: every admission leaves room for all reserves.
    int owed = 0;
    for (size_t i = 0; i < share->used.size(); ++i)
        if (static_cast<int>(i) != camera) owed += std::max(0, share->reserve - share->used[i]);
    if (share->total + 1 + owed > share->capacity) return false;
    ++share->total;
    if (camera >= 0 && camera < static_cast<int>(share->used.size())) ++share->used[camera];
    return true;
}

void ClientShareGive(ClientShare* share, int camera) {
    std::lock_guard lock(share->lock);
    --share->total;
    if (camera >= 0 && camera < static_cast<int>(share->used.size())) --share->used[camera];
}
