{ pkgs ? import <nixpkgs> { } }:

let
  version = "1.2.0";
  inherit (pkgs) lib;
in
pkgs.stdenv.mkDerivation {
  pname = "shop";
  inherit version;
  src = ./.;
  meta = {
    license = lib.licenses.mit;
  };
}
