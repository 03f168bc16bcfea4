#pragma once

// Placeholder: to be built.
namespace ruvo::ui {
class ImageList {};
}  // namespace ruvo::ui
