// The streaming places of kv2bridge (--max-clients) shared among its cameras: every camera
// keeps a reserve that no other camera can take, so the clients of one camera (a crowd, or
// clients stuck on a camera that sends nothing) never leave another camera without a place.
#pragma once
#include <mutex>
#include <vector>

struct ClientShare {
    std::mutex lock;
    int capacity = 0;        // all places
    int reserve = 0;         // kept for each camera
    std::vector<int> used;   // [lock] per camera
    int total = 0;           // [lock] all places taken, the bridge's own streams (/events) too
};

// capacity places for cameras cameras: each keeps capacity / (2 * cameras) places, so one
// camera can have at least half of them, all of them when it is the only one. Can't fail.
void ClientShareInit(ClientShare* share, int capacity, int cameras);
// Takes a place for camera (its index; -1 for a stream of no camera): false when there is
// none for it, all places taken or the rest kept for other cameras. Any thread.
bool ClientShareTake(ClientShare* share, int camera);
// Gives back a place that ClientShareTake gave. Any thread.
void ClientShareGive(ClientShare* share, int camera);
