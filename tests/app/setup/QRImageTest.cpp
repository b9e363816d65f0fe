/*
 * Checks that a pairing link or a module matrix becomes a square black and white picture with
 * whole-pixel modules. The round trip encodes a link, draws it, samples the picture back into a
 * grid and decodes that; the other tests draw hand-made matrices and look at size, corners and
 * orientation.
 */
#include "app/setup/QRImage.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/QrReader.hpp"

namespace vellacort::app {
namespace {

// modulesOf samples the centre of every module of a drawn code back into a grid.
service::QrReader::Grid modulesOf(const QImage& image, int count) {
  // Exact because the picture has no margin and its width is a multiple of count: 205 / 41 gives
  // 5, so column 1 is sampled at x = 5 + 2 = 7.
  const int module = image.width() / count;
  service::QrReader::Grid grid(static_cast<std::size_t>(count), std::vector<bool>(static_cast<std::size_t>(count)));
  for (int row = 0; row < count; ++row) {
    for (int column = 0; column < count; ++column) {
      grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] =
          qGray(image.pixel(column * module + module / 2, row * module + module / 2)) < 128;
    }
  }
  return grid;
}

TEST(QRImageTest, ThePictureReadsBackAsTheLink) {
  const std::string link = "vellacort://pair?v=2&host=192.168.1.20&port=8645&token=Zm9vYmFyYmF6cXV4";
  // Encoded separately to learn the module count, which sampling needs and the picture does not
  // carry.
  const auto modules = service::QR::matrix(link);
  ASSERT_TRUE(modules);
  const int count = static_cast<int>(modules->size());
  const auto image = QRImage::make(link, 208);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), image->height());
  EXPECT_EQ(image->width(), 208 / count * count);
  EXPECT_LE(image->width(), 208);
  EXPECT_EQ(service::QrReader::read(modulesOf(*image, count)), link);
}

TEST(QRImageTest, ModulesAreWholePixelsAndNeverSmallerThanOne) {
  struct Case {
    int count;
    double side;
    int want;
  };
  // A fractional side rounds down to whole modules: 208.9 over 41 gives 5 pixels each, so 205.
  // Negative and NaN sides fall back to one pixel a module.
  const std::vector<Case> cases = {
      {41, 208, 205},  // five pixels a module
      {1, 208, 208},   // one dark module fills the square
      {41, 20, 41},    // smaller than the code: one pixel a module
      {41, 208.9, 205}, {41, -5, 41}, {41, std::nan(""), 41},
  };
  for (const auto& c : cases) {
    const service::QR::Matrix modules(static_cast<std::size_t>(c.count),
                                      std::vector<bool>(static_cast<std::size_t>(c.count), true));
    const auto image = QRImage::draw(modules, c.side);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), c.want) << c.count << " modules, side " << c.side;
    EXPECT_EQ(image->pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(image->pixel(image->width() - 1, image->height() - 1), qRgb(0, 0, 0));
  }
}

TEST(QRImageTest, TheTopRowIsDrawnAtTheTop) {
  // One dark corner exposes a flip either way; at side 20 each module covers 10 pixels.
  service::QR::Matrix modules = {{true, false}, {false, false}};
  const auto image = QRImage::draw(modules, 20);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(image->pixel(0, 19), qRgb(255, 255, 255));
  EXPECT_EQ(image->pixel(19, 0), qRgb(255, 255, 255));
}

TEST(QRImageTest, NoModulesOrNoCodeGiveNoPicture) {
  EXPECT_FALSE(QRImage::draw({}, 208));
  // Lowercase text needs byte mode, where the largest QR code holds 2953 bytes, so 8000 cannot be
  // encoded.
  EXPECT_FALSE(QRImage::make(std::string(8000, 'x'), 208));
}

}  // namespace
}  // namespace vellacort::app
