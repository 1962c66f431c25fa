tell application "<APP>"
    try
        tell current document
            set selectedVariants to (variants whose selected is true)
            set variantCount to count of selectedVariants
            
            if variantCount is 0 then
                return "ERROR:No variants selected"
            end if
            
            -- Verify recipe exists before trying to use it
            if not (exists recipe "<RECIPE>") then
                return "ERROR:Recipe '<RECIPE>' not found. Please check if it was created correctly."
            end if
            
            -- Process using recipe (Capture One's standard export command)
            repeat with v in selectedVariants
                process v recipe "<RECIPE>"
            end repeat
            
            return "SUCCESS:" & variantCount
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell