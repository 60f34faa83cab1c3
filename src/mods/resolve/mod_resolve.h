#pragma once
// Feature resolution: can the enabled features of the current choice run on
// the stock cartridge the catalog was loaded for? Every problem becomes an
// issue; the claimed trusted plug-ins become activations.
#include <string>

#include "host/identity/image_identity.h"
#include "mods/catalog/mod_catalog.h"

// Creates the missing selection entries it looks at.
ModResolution resolve_mod_features(ModCatalog& catalog);

// Replaces the catalog's current resolution with a fresh one.
void refresh_mod_resolution();

// Adds the asset issues of one active package version.
void check_required_assets(ModCatalog& catalog, const ModPackage& package, ModResolution& resolution);

// The image check of one required asset. The picker's texts point into this
// record: a copy or a move points them at its own texts.
struct AssetPickerSpec {
    std::string label;
    std::string filter;  // NUL-ended description/pattern pairs, an empty text at the end
    std::string title;
    std::string sha1;
    corvantel::ImagePickerSpec spec;

    AssetPickerSpec() = default;
    AssetPickerSpec(const AssetPickerSpec& other) { *this = other; }
    AssetPickerSpec& operator=(const AssetPickerSpec& other);
    void point_texts();
};

AssetPickerSpec build_asset_picker_spec(const ModAsset& asset);
