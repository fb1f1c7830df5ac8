# Bash completion for the tools of Vesk Palmlink: phonesim, smsctl, regsvr.
# Installed as share/bash-completion/completions/{phonesim,smsctl,regsvr}.

_plx_smsctl() {
    local cur prev words cword
    _init_completion || return
    local commands="folders list send write delete clear info id count"
    local globals="--wait --timeout --param --json --help --version"
    case "$prev" in
        --wait|--timeout|--param|--since|--to|--text|--time) return ;;
    esac
    local command="" w
    for w in "${words[@]:1:cword-1}"; do
        case "$w" in -*) ;; *) command="$w"; break ;; esac
    done
    local options="$globals"
    case "$command" in
        "") COMPREPLY=($(compgen -W "$commands $globals" -- "$cur")); return ;;
        list) options+=" --unread --since" ;;
        send) options+=" --report --save" ;;
        write) options+=" --to --text --time" ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        case "$command" in
            list|write|delete|clear)
                COMPREPLY=($(compgen -W "inbox outbox sent deleted drafts" -- "$cur")) ;;
        esac
    fi
}

_plx_phonesim() {
    local cur prev words cword
    _init_completion || return
    local commands="init dock undock status registry receive sent dump import log"
    case "$prev" in
        --root) _filedir -d; return ;;
        --platform) COMPREPLY=($(compgen -W "PocketPC Smartphone" -- "$cur")); return ;;
        --os-major|--owner|--own-number|--card|--store-name|--from|--text|--time|--folder) return ;;
    esac
    local command="" w i
    for ((i = 1; i < cword; i++)); do
        w="${words[i]}"
        if [[ "$w" == --root ]]; then ((i++)); continue; fi
        case "$w" in -*) ;; *) command="$w"; break ;; esac
    done
    local options="--root --help --version"
    case "$command" in
        "") COMPREPLY=($(compgen -W "$commands $options" -- "$cur")); return ;;
        init) options+=" --platform --os-major --owner --own-number --card --store-name --force" ;;
        status|sent) options+=" --json" ;;
        receive) options+=" --from --text --time" ;;
        dump) options+=" --folder --json" ;;
        import) options+=" --json"; [[ "$cur" != -* ]] && { _filedir json; return; } ;;
        registry) [[ "$prev" == registry ]] && { COMPREPLY=($(compgen -W "get set" -- "$cur")); return; }
                  [[ "$prev" == get || "$prev" == set ]] && { COMPREPLY=($(compgen -W "HKCU HKLM" -- "$cur")); return; } ;;
    esac
    [[ "$cur" == -* ]] && COMPREPLY=($(compgen -W "$options" -- "$cur"))
}

_plx_regsvr() {
    local cur prev words cword
    _init_completion || return
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "-u --unregister --help --version" -- "$cur"))
    else
        _filedir so
    fi
}

complete -F _plx_smsctl smsctl
complete -F _plx_phonesim phonesim
complete -F _plx_regsvr regsvr
