// Snapshots of the picture on screen and the picture operations they share with the alarm
// pictures, the recorder and the settings file: the snapshot conversion with its size rules,
// the nearest-neighbour resize, writing a byte block to a file and the blank placeholder
// picture. Pictures are 24-bit blue-green-red, rows of width x 3 bytes, bottom-up.
#pragma once
#include <cstdint>
#include <vector>

struct ControlState;

// Number of files in a camera's snapshot ring.
constexpr int kSnapshotRingSize = 48;

// Saves the front picture as "c:\tmp\webcam\<count><camera ID>.jpg", and with the second
// snapshot word 1 also the camera's JPEG bytes of the frame on screen as
// "...<count><camera ID>(org).jpg"; advances "count" modulo 48 and clears both snapshot
// words. Files that cannot be written are skipped silently; the counter still advances.
// Called by the renderer inside a paint (one paint per control at a time).
void SaveSnapshot(ControlState* state);

// The front picture as a JPEG file image with the camera's size rules: 160 x 112 becomes
// 160 x 120; 640 or more wide and 240 high becomes 640 x 480; other sizes stay. Returns 1,
// or 0 with jpeg empty when the size is not encodable or memory runs out.
int SnapshotToJpeg(const uint8_t* picture, int width, int height, std::vector<uint8_t>& jpeg);

// Resizes to newWidth x newHeight (at most 704 x 576) and encodes. Returns 1, or 0 with
// jpeg empty on a size outside the limits or when memory runs out.
int ResizeAndEncode(const uint8_t* source, int newWidth, int newHeight, int sourceWidth,
                    int sourceHeight, std::vector<uint8_t>& jpeg);

// Nearest-neighbour resize into a caller's buffer of newWidth x newHeight x 3 bytes (at most
// 640 x 480). Destination row i takes source row i x sourceHeight / newHeight, column j takes
// source column j x sourceWidth / newWidth. Returns 1, or 0 (nothing written) when a size is
// outside the limits or a pointer is null.
int ResizePicture(uint8_t* destination, const uint8_t* source, int newWidth, int newHeight,
                  int sourceWidth, int sourceHeight);

// Writes count bytes to path (created or replaced). Returns the number of bytes written,
// 0 when the file cannot be opened.
int32_t WriteBytesToFile(const char* path, const uint8_t* bytes, int32_t count);

// The placeholder picture: a black width x height picture with the word "empty" in white
// at (20, 50) from the top left, as a bitmap file image (54-byte headers, then the pixel
// rows). Returns 1, or 0 with image empty for a size outside 1..1600 x 1..1200 or when
// memory runs out.
int MakeBlankPicture(int width, int height, std::vector<uint8_t>& image);

// The placeholder picture as a JPEG file image. Returns 1, or 0 with jpeg empty for a size
// outside 1..1600 x 1..1200 or when memory runs out.
int MakeBlankJpeg(int width, int height, std::vector<uint8_t>& jpeg);
