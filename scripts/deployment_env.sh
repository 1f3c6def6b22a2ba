# Reads the deployment settings file (NAME=VALUE lines; blank lines and lines beginning with #
# are skipped) and exports every name the environment does not set already. A value is everything
# after the first '=', byte for byte: `IFS='=' read` would drop the last '=' of base64 padding.
# Sourced by scripts/run and by anything else that starts the program with these settings:
#   . scripts/deployment_env.sh && export_deployment_env assets/deployment/quantorium.env
export_deployment_env() {
  local file=$1 line name value
  [ -r "$file" ] || { echo "deployment settings: cannot read $file" >&2; return 1; }
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in ''|\#*) continue ;; esac
    name=${line%%=*}
    value=${line#*=}
    if [ "$name" = "$line" ] || ! [[ "$name" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]]; then
      echo "deployment settings: $file: skipped a line that is not NAME=VALUE" >&2
      continue
    fi
    [ -n "${!name:-}" ] || export "$name=$value"
  done < "$file"
}
