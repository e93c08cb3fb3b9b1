defmodule Shop.Cart do
  @moduledoc "A shopping cart."

  defstruct items: []

  def add(%__MODULE__{items: items} = cart, item) do
    %{cart | items: [item | items]}
  end

  defp total(items), do: Enum.sum(items)
end
