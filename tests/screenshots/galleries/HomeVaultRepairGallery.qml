import QtQuick

// The damaged lecture's repair: the qualities its master playlist offers, in the vault's popup.
HomeScene {
    scene: "vaultRepair"
}
