# Sourced by the demo's tests: fresh_clone <source folder> <work folder> prints the folder that
# holds what a fresh clone holds: a copy of the tracked files (staged ones included) as they are
# in the working tree, made in the work folder; the source folder itself when it is no git
# checkout.
fresh_clone() {
  local source_dir=$1 work=$2
  if ! git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "$source_dir"
    return
  fi
  mkdir "$work/clone"
  (cd "$source_dir" && git ls-files -z --cached | tar --null -T - --ignore-failed-read -cf -) |
    tar -xf - -C "$work/clone"
  echo "$work/clone"
}
