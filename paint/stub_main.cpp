/*
 * Writes two fixed 8-bit BMPs, a resource script naming them and a one-character contact file for
 * module argv[1] into directory argv[2], without painting any art.
 */
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
// BMP header fields are little-endian, so the low byte goes first.
static void put16(std::vector<uint8_t>& b, uint32_t v) { b.push_back(v & 0xff); b.push_back(v >> 8); }
static void put32(std::vector<uint8_t>& b, uint32_t v) { put16(b, v & 0xffff); put16(b, v >> 16); }
static void bmp(const std::string& path, int w, int h) {
  // Rows are padded to a multiple of four bytes; a 311-wide bitmap has a stride of 312.
  std::vector<uint8_t> b; int stride = (w + 3) & ~3;
  // Pixel data starts after the 14-byte file header, the 40-byte info header and 256 four-byte
  // palette entries, hence the offset 54 + 1024.
  b.push_back('B'); b.push_back('M'); put32(b, 54 + 1024 + stride * h); put32(b, 0); put32(b, 54 + 1024);
  put32(b, 40); put32(b, w); put32(b, h); put16(b, 1); put16(b, 8); put32(b, 0); put32(b, stride * h); put32(b, 0); put32(b, 0); put32(b, 256); put32(b, 0);
  // Entry 0 is black and every other entry the same grey; each row uses entry 1 and pads with
  // entry 0.
  for (int i = 0; i < 256; ++i) { put32(b, i == 0 ? 0 : 0x404040); }
  for (int y = 0; y < h; ++y) for (int x = 0; x < stride; ++x) b.push_back(x < w ? 1 : 0);
  std::ofstream(path, std::ios::binary).write((const char*)b.data(), b.size());
}
int main(int argc, char** argv) {
  std::string m = argv[1], out = argv[2];
  std::system(("mkdir -p " + out).c_str());
  bmp(out + "/" + m + "_1000.bmp", 311, 311); bmp(out + "/" + m + "_2000.bmp", 174, 17);
  std::ofstream rc(out + "/bitmaps.rc");
  rc << "LANGUAGE 0x09, 0x01\n#include \"version.rc\"\n0x1000 BITMAP \"" << m << "_1000.bmp\"\n0x2000 BITMAP \"" << m << "_2000.bmp\"\n";
  std::ofstream(out + "/" + m + "_contact.png") << "x";
}
