<?php

namespace App;

interface Renderer
{
    public function render(array $data): string;
}

class HtmlRenderer implements Renderer
{
    public function render(array $data): string
    {
        return implode("", array_map(fn ($v) => "<p>$v</p>", $data));
    }
}

function make_renderer(): Renderer
{
    return new HtmlRenderer();
}
