# bash completion for kinetrace-cli: commands and their steps, options, access
# modes, files and the configuration keys, these from the program's own help
# so they never differ.
# Stands alone: it needs nothing of the bash-completion package.

_kinetrace_cli_keys()
{
    "$1" config --help 2>/dev/null | sed -n 's/^  \([A-Z][A-Z]*:[A-Z][A-Z]*\) .*/\1/p'
}

_kinetrace_cli()
{
    local program=${COMP_WORDS[0]}
    # The word as typed: bash splits "MEAS:MAXDIST=5" at ":" and "=".
    local line=${COMP_LINE:0:COMP_POINT}
    local cur=${line##*[[:space:]]}
    local prev=""
    local -a words
    read -r -a words <<<"${line% *}"
    [[ $line == *[[:space:]]* ]] && prev=${words[${#words[@]} - 1]}
    [[ $line != *[[:space:]]* ]] && words=()

    local command="" step="" i
    for ((i = 1; i < ${#words[@]}; i++)); do
        case ${words[i]} in
        --port | --serial | --log | --mode | -o | --output | --dir | --count | --store | --before | --since | --from | \
            --to | --onset | --min-minutes | --depth) ((i++)) ;;
        -*) ;;
        *)
            if [[ -z $command ]]; then
                command=${words[i]}
            elif [[ ($command == config || $command == store) && -z $step ]]; then
                step=${words[i]}
            fi
            ;;
        esac
    done

    COMPREPLY=()
    case $prev in
    --mode)
        COMPREPLY=($(compgen -W 'administrator super-user end-user' -- "$cur"))
        return
        ;;
    --port | --log | -o | --output | --store)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    --depth)
        COMPREPLY=($(compgen -W '1 2' -- "$cur"))
        return
        ;;
    --dir)
        COMPREPLY=($(compgen -d -- "$cur"))
        return
        ;;
    --serial | --count | --before | --from | --to | --onset | --min-minutes)
        return
        ;;
    esac

    local common='--port --store --no-store --log --json --quiet --verbose --help'
    local access='--mode --password-stdin'
    local badge="$access --serial --timeout"
    if [[ $cur == -* ]]; then
        local options=$common
        case $command in
        download) options+=" $badge -o --output --decimal --hex" ;;
        config) options+=" $badge --dry-run" ;;
        watch) options+=" $badge --dir --count --decimal --hex" ;;
        store) options+=" $access --before --dry-run --since" ;;
        trace) options+=" $access --from --to --onset --min-minutes --depth --csv --decimal --hex --report" ;;
        "") options+=" --version" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    case $command in
    "")
        COMPREPLY=($(compgen -W 'ports download config watch store trace' -- "$cur"))
        ;;
    store)
        case $step in
        "")
            COMPREPLY=($(compgen -W 'import stats prune audit people' -- "$cur"))
            ;;
        people)
            if [[ ${COMP_WORDS[COMP_CWORD - 1]} == import ]]; then
                COMPREPLY=($(compgen -f -X '!*.csv' -- "$cur") $(compgen -d -- "$cur"))
            else
                COMPREPLY=($(compgen -W 'import list' -- "$cur"))
            fi
            ;;
        import)
            COMPREPLY=($(compgen -f -X '!*.csv' -- "$cur") $(compgen -d -- "$cur"))
            ;;
        esac
        ;;
    config)
        case $step in
        "")
            COMPREPLY=($(compgen -W 'show set apply' -- "$cur"))
            ;;
        set)
            compopt -o nospace 2>/dev/null
            COMPREPLY=($(compgen -W "$(_kinetrace_cli_keys "$program" | sed 's/$/=/')" -- "$cur"))
            # bash replaces only the part after the last ":" or "=".
            local typed=${cur%"${cur##*[:=]}"}
            COMPREPLY=("${COMPREPLY[@]#"$typed"}")
            ;;
        apply)
            COMPREPLY=($(compgen -f -X '!*.json' -- "$cur") $(compgen -d -- "$cur"))
            ;;
        esac
        ;;
    esac
}
complete -F _kinetrace_cli kinetrace-cli
