#pragma once

// The page images' pixels as Qt's images, both ways without copying a pixel: the renderer hands
// Poppler's image on as it is, and a view draws the pixels the page images hold.

#include "app/model/document/SnapshotPageImages.hpp"

#include <QImage>

namespace tesk::app {

// Takes the image's pixels over (converted first only when they are in neither format a page
// image knows); nothing for a null image.
std::optional<PageImage> pageImageOf(QImage image);

// A Qt image over the page image's own pixels, keeping them alive while it lives; null for none.
QImage pictureOf(const std::shared_ptr<const PageImage>& image);

} // namespace tesk::app
