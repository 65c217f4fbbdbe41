# Shared set-up of the vault benchmark scripts, sourced by them (not run on its own).
#   bench_binary [BINARY]      the release binary, built first when none is given
#   bench_environment WORK     a scratch home, the in-memory keyring and the environment passphrase
#   bench_csv COUNT FILE       COUNT rows of four fields: team{i%50}/svc{i}, user, password, url
#   bench_import FILE          imports the CSV into $QUILLBOX_VAULT with the columns of bench_csv
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bench_binary() {
  if [[ -n "${1:-}" ]]; then
    echo "$1"
    return
  fi
  cmake --build "$bench_root/build/release" --target quillbox >/dev/null
  echo "$bench_root/build/release/src/quillbox"
}

bench_environment() {
  local work=$1
  export HOME="$work/home" XDG_STATE_HOME="$work/home/state" QUILLBOX_TEST_KEYRING=memory
  export QUILLBOX_PASSPHRASE="correct horse battery" QUILLBOX_ALLOW_ENV_PASSPHRASE=1
  export QUILLBOX_NO_ENV_WARNING=1 QUILLBOX_NO_PIPE_WARNING=1 QUILLBOX_VAULT="$work/vault"
  mkdir -p "$HOME"
}

bench_csv() {
  local count=$1 file=$2
  awk -v n="$count" 'BEGIN {
    print "name,username,password,url"
    for (i = 1; i <= n; i++)
      printf "team%d/svc%d,user%d@example.org,Pw-%d-correct-horse-staple,https://svc%d.example.org\n",
        i % 50, i, i, i, i
  }' >"$file"
}

bench_import() {
  "$binary" import "$1" --format csv \
    --mapping title=name,username=username,password=password,url=url >/dev/null
}
